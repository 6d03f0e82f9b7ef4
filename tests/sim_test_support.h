// Helpers for tests that drive the simulated card in-process: a fresh card
// per test that records every port access, and the accesses as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "simcard/ports_simulated_card.h"
#include "simcard/sim_card.h"

namespace fotrix::testing {

// A fresh card for each test (and for each case of a table, through
// ResetCard()).
class SimCardTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetCard(); }
  void TearDown() override { sim::ActiveCard() = sim::SimCard{}; }

  static sim::SimCard& card() { return sim::ActiveCard(); }

  // A fresh card on its own video timing, recording every access, with the
  // port access taken as SelectSignal takes it.
  static void ResetCard() {
    sim::ActiveCard() = sim::SimCard{};
    card().keepLog = true;
    ports::PreparePortAccess();
  }

  // Status reads give `statuses` in turn, the last one for ever.
  static void Script(std::vector<uint8_t> statuses) {
    card().scripted = true;
    card().script = std::move(statuses);
  }
};

// One access as "301 R 06 M": port, direction, value, M when masked.
inline std::string AccessText(const sim::PortAccess& access) {
  char text[16];
  std::snprintf(text, sizeof text, "%X %c %02X %c", unsigned{access.port}, access.write ? 'W' : 'R',
                unsigned{access.value}, access.masked ? 'M' : '-');
  return text;
}

inline std::string AccessesText(const std::vector<sim::PortAccess>& log) {
  std::string text;
  for (const sim::PortAccess& access : log) {
    if (!text.empty()) text += ", ";
    text += AccessText(access);
  }
  return text;
}

inline std::string ProblemsText(const sim::SimCard& card) {
  std::string text;
  for (const std::string& problem : card.problems) text += problem + "\n";
  return text;
}

}  // namespace fotrix::testing

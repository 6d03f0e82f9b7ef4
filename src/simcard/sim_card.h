// The simulated digitiser card: a plain record and the free functions that
// act on it. It honours every access, value and status bit of the card's
// port protocol (its register map is card_registers.h), keeps virtual time
// (one microsecond per port access), records what the program did and
// reports accesses out of order. The accesses of the read-out that no check
// applies to, with nothing recording them, take a lean path inline in
// CardReadRun and CardWrite.
//
// Video timing: a field every 20000 us, odd and even in turn (field k of
// the virtual clock is even when k is odd). The sync bit is set for the
// first kSyncMicroseconds of a field, the hold bit for kHoldMicroseconds
// after that. A sample command, written after both have cleared, makes the
// card sample that field at the command's ten columns of every line; the
// release after it, once the next field's sync is up, makes the samples
// ready. The read-out strobe presents field line 0, each line strobe the
// next line.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "card_registers.h"
#include "sim_scene.h"

namespace fotrix::sim {

inline constexpr int64_t kFieldMicroseconds = 20000;
inline constexpr int64_t kSyncMicroseconds = 31;
inline constexpr int64_t kHoldMicroseconds = 8;
inline constexpr int kFieldLines = 320;
inline constexpr int kSamplesPerLine = 10;
inline constexpr int kColumnsPerPass = 64;

// Exit status of fotrix-sim after a protocol error, after a bad simulator
// option or scene file, and after a trace that could not be written whole.
inline constexpr int kProtocolErrorStatus = 70;
inline constexpr int kSimUsageStatus = 2;
inline constexpr int kTraceFailedStatus = 74;

enum class Fault : uint8_t {
  None,
  NoCard,    // every read gives 0xFF, as an empty bus does
  NoSignal,  // no field sync ever
};

// A fault that holds from no time on.
inline constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// Where `plane` holds sample n (0 to 9) of field line `line` of the sampled
// field: the ten columns it samples, each with all its lines in a row. A
// pass thus reads ten runs of bytes.
constexpr size_t PlaneIndex(int line, int n) {
  return static_cast<size_t>(n) * kFieldLines + static_cast<size_t>(line);
}

// One port access, as the log and the trace show it.
struct PortAccess {
  int64_t time = 0;  // virtual microseconds at the start of the access
  uint16_t port = 0;
  uint8_t value = 0;
  bool write = false;
  bool masked = false;  // maskable interrupts were masked
};

// The card's side of the handshake and the read-out.
enum class PassState : uint8_t {
  Idle,        // not armed yet
  AwaitField,  // armed, no sample command since
  Sampling,    // sample command taken, no release since
  Ready,       // released: a sampled field can be read out
};

inline constexpr size_t kKeptProblems = 20;  // problems shown; the rest are counted
inline constexpr size_t kTraceBufferBytes = size_t{1} << 16;

struct SimCard {
  // Set up before the run.
  Fault fault = Fault::None;
  int64_t faultFrom = 0;  // virtual time from which `fault` holds
  int faultPass = 0;      // not 0: faultFrom is set when pass number faultPass begins
  bool keepLog = false;   // record every access in `log` (tests)
  bool realtime = false;
  // The program's interrupt mask cannot be seen (a Linux program, whose
  // masking is no instruction at all): no check goes by it, and the trace
  // shows "?" for it.
  bool maskUnseen = false;
  bool scripted = false;  // status reads give `script` in turn (tests)
  std::vector<uint8_t> script;
  size_t scriptPos = 0;
  int traceFd = -1;
  int traceError = 0;  // errno of the first failed write or close of the trace; 0: none
  Scene scene;
  SceneFile sceneFile;    // a file loaded into `scene` at the first port access
  int64_t wallStart = 0;  // SteadyNanoseconds() when virtual time 0 began

  // Trace lines not yet written to traceFd.
  std::unique_ptr<char[]> traceBuffer;  // kTraceBufferBytes, from the first traced access
  size_t traceUsed = 0;

  // Virtual clock and the program's state as the card sees it.
  int64_t now = 0;
  int64_t nextPace = 0;
  bool prepared = false;
  bool masked = false;
  bool lastWasStatusRead = false;
  uint8_t lastStatus = 0;

  // The card's own state.
  uint8_t signal = 0;
  PassState pass = PassState::Idle;
  uint8_t pendingControl = 0;  // a strobe awaiting its release; else 0
  uint8_t sampleCommand = 0;
  uint8_t sampleSignal = 0;
  int64_t sampleField = 0;  // field index of the sampled field
  bool readout = false;
  // What the lean paths of CardWrite and CardReadRun go by, worked out in
  // UpdateLeanPaths alone, after every checked access, mask change and the
  // taking of the port access: the only places where what it depends on
  // changes (a field above set directly, in a test, counts from the next of
  // these). `quiet`: nothing watches the accesses (no log, no trace, no
  // pacing), the port access was taken and interrupts are not masked; a
  // line strobe and its release then need no check. `leanReadout`: quiet,
  // in the read-out of a field sampled from a card on the bus, with that
  // field's samples at hand in `plane`; reads within the present line then
  // need no check either. The lean paths themselves only test and move on
  // the line and strobe state.
  bool quiet = false;
  bool leanReadout = false;
  int line = 0;
  int samplesInLine = 0;

  // The scene's samples of the sampled field's ten columns in read-out
  // order (PlaneIndex), so that a read-out looks them up: a sample command
  // renders them unless they are at hand, from the command before it since
  // the last signal selection (a pass tried again). The scene must not
  // change between a selection and the read-outs after it (a scene file is
  // loaded before the first).
  int planeSignal = -1;   // the signal whose samples `plane` holds; -1: none
  int planeColumns = -1;  // their parity x 64 + first column
  std::array<uint8_t, size_t{kSamplesPerLine} * kFieldLines> plane{};

  // Statistics of the run.
  int captures = 0;
  int passes = 0;
  int64_t fields = 0;         // field syncs of closed captures
  bool captureArmed = false;  // a signal was selected since the last capture began
  bool captureOpen = false;
  int64_t captureStart = 0;
  int64_t captureLastRead = -1;

  int problemCount = 0;
  std::vector<std::string> problems;
  std::vector<PortAccess> log;
};

// The one card behind the port layer of fotrix-sim and the tests, which
// reach it through ActiveCard.
extern SimCard activeCard;
inline SimCard& ActiveCard() { return activeCard; }

// The fault that holds at virtual time `time`: Fault::None before it strikes.
inline Fault FaultAt(const SimCard& card, int64_t time) {
  return time >= card.faultFrom ? card.fault : Fault::None;
}

// The status byte at virtual time `time`, and when it next may change.
uint8_t StatusAt(const SimCard& card, int64_t time);
int64_t NextStatusChange(const SimCard& card, int64_t time);

// The steady clock in nanoseconds, from an arbitrary start.
int64_t SteadyNanoseconds();

// The field index of `time` and whether that field is the even one.
int64_t FieldIndex(int64_t time);
bool IsEvenField(int64_t fieldIndex);

// A single access with every check, the log, the trace and the pacing.
uint8_t CardReadChecked(SimCard& card, uint16_t port);
void CardWriteChecked(SimCard& card, uint16_t port, uint8_t value);

// `count` reads of `port` in a row, read i stored at out[i * stride], each
// taking the checked path.
void CardReadRunChecked(SimCard& card, uint16_t port, uint8_t* out, int count, int stride);

// The same reads; those of a lean read-out within the present line come from
// the plane at once, as the checked path would give them one by one.
inline void CardReadRun(SimCard& card, uint16_t port, uint8_t* out, int count, int stride) {
  const int first = card.samplesInLine;
  if (port != kVideoPort || !card.leanReadout || card.line >= kFieldLines ||
      first + count > kSamplesPerLine) [[unlikely]] {
    CardReadRunChecked(card, port, out, count, stride);
    return;
  }
  const int64_t start = card.now;
  const uint8_t* samples = &card.plane[PlaneIndex(card.line, first)];
  for (int i = 0; i < count; ++i) {
    out[static_cast<ptrdiff_t>(i) * stride] = samples[static_cast<ptrdiff_t>(i) * kFieldLines];
  }
  card.samplesInLine = first + count;
  card.captureLastRead = start + count - 1;
  card.lastWasStatusRead = false;
  card.now = start + count;
}

// When quiet, the line strobe and its release outside the handshake need no
// check; every other write takes the checked path.
inline void CardWrite(SimCard& card, uint16_t port, uint8_t value) {
  if (port == kSequencerPort && card.quiet) {
    if (value == kSeqLineStrobe && card.pendingControl == 0 && card.pass != PassState::Sampling) {
      card.pendingControl = kSeqLineStrobe;
      card.lastWasStatusRead = false;
      ++card.now;
      return;
    }
    if (value == kSeqRelease && card.pendingControl == kSeqLineStrobe) {
      card.pendingControl = 0;
      if (card.readout) {
        ++card.line;
        card.samplesInLine = 0;
      }
      card.lastWasStatusRead = false;
      ++card.now;
      return;
    }
  }
  CardWriteChecked(card, port, value);
}

void CardPrepare(SimCard& card);
void CardMask(SimCard& card, bool masked);
void CardDelay(SimCard& card, int64_t microseconds);

// Records a protocol problem, with the virtual time.
void ReportProblem(SimCard& card, const std::string& what);

// "sim-stats: captures=C passes=P fields=N virtual-us=T"; closes the
// capture in progress.
std::string StatsLine(SimCard& card);

// Flushes and closes the trace and checks the end state of the run.
void CardFinish(SimCard& card);

}  // namespace fotrix::sim

#include "sim_card.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/program_stop.h"

namespace fotrix::sim {

namespace {

constexpr int64_t kPaceStepMicroseconds = 1000;
constexpr uint8_t kQuietStatus = 0x00;

// Upper-case hex, at least `digits` long.
std::string Hex(unsigned value, int digits) {
  std::string text;
  do {
    text.insert(text.begin(), "0123456789ABCDEF"[value % 16]);
    value /= 16;
  } while (value != 0 || std::ssize(text) < digits);
  return text;
}

// The timing checks need the card's own video timing.
bool CheckTiming(const SimCard& card) {
  return !card.scripted && FaultAt(card, card.now) == Fault::None;
}

// Holds the virtual clock to the wall clock in realtime mode.
void Pace(SimCard& card) {
  if (!card.realtime || card.now < card.nextPace) return;
  card.nextPace = card.now + kPaceStepMicroseconds;
  const int64_t ahead = card.now * 1000 - (SteadyNanoseconds() - card.wallStart);
  if (ahead > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(ahead));
}

// The sampled field's line l is frame line 2 l + parity.
int FrameLineParity(const SimCard& card) { return IsEvenField(card.sampleField) ? 1 : 0; }

// Sample command q gives the columns (95 - q) mod 64 + 64 n.
int FirstColumn(const SimCard& card) {
  const int q = card.sampleCommand & kSamplePhaseBits;
  return (95 - q) % kColumnsPerPass;
}

int SampledColumns(const SimCard& card) {
  return FrameLineParity(card) * kColumnsPerPass + FirstColumn(card);
}

// The accesses are logged, traced or paced.
bool Watched(const SimCard& card) { return card.keepLog || card.traceFd >= 0 || card.realtime; }

// The state that the lean paths of CardReadRun and CardWrite go by.
void UpdateLeanPaths(SimCard& card) {
  card.quiet = card.prepared && !Watched(card) && !card.masked;
  card.leanReadout = card.quiet && card.readout && card.fault != Fault::NoCard &&
                     card.planeSignal == card.sampleSignal &&
                     card.planeColumns == SampledColumns(card);
}

void FlushTrace(SimCard& card) {
  size_t done = 0;
  while (card.traceFd >= 0 && done < card.traceUsed) {
    const ssize_t written =
        ::write(card.traceFd, card.traceBuffer.get() + done, card.traceUsed - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (card.traceError == 0) card.traceError = written < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(written);
  }
  card.traceUsed = 0;
}

// Writes the trace line of `access` to the trace file, if there is one.
void TraceAccess(SimCard& card, const PortAccess& access) {
  // TIME PORT DIR VALUE MASK, e.g. "120040 301 W A0 M".
  std::array<char, 48> line{};
  const int length = std::snprintf(line.data(), line.size(), "%lld %X %c %02X %c\n",
                                   static_cast<long long>(access.time), unsigned{access.port},
                                   access.write ? 'W' : 'R', unsigned{access.value},
                                   card.maskUnseen ? '?' : (access.masked ? 'M' : '-'));
  const auto size = static_cast<size_t>(length);
  if (!card.traceBuffer)
    card.traceBuffer = std::make_unique_for_overwrite<char[]>(kTraceBufferBytes);
  if (card.traceUsed + size > kTraceBufferBytes) FlushTrace(card);
  std::copy_n(line.data(), size, card.traceBuffer.get() + card.traceUsed);
  card.traceUsed += size;
}

void CheckPrepared(SimCard& card) {
  if (!card.prepared) ReportProblem(card, "port access before PreparePortAccess");
}

void Record(SimCard& card, const PortAccess& access) {
  card.now = access.time + 1;
  if (card.keepLog) card.log.push_back(access);
  if (card.traceFd >= 0) TraceAccess(card, access);
  Pace(card);
}

int64_t SyncEdgesBetween(const SimCard& card, int64_t from, int64_t to) {
  if (!CheckTiming(card)) return 0;
  return FieldIndex(to) - FieldIndex(from);
}

void CloseCapture(SimCard& card) {
  if (card.captureOpen && card.captureLastRead >= 0) {
    card.fields += SyncEdgesBetween(card, card.captureStart, card.captureLastRead);
  }
  card.captureOpen = false;
}

// A polling loop that reads the same status again learns nothing until the
// status next changes, so such a read is moved on to that time.
uint8_t ReadStatus(SimCard& card, int64_t& time) {
  uint8_t status = 0;
  if (card.scripted) {
    if (!card.script.empty())
      status = card.script[std::min(card.scriptPos, card.script.size() - 1)];
    ++card.scriptPos;
  } else {
    status = StatusAt(card, time);
    if (card.lastWasStatusRead && status == card.lastStatus) {
      time = NextStatusChange(card, time);
      status = StatusAt(card, time);
    }
  }
  card.lastWasStatusRead = true;
  card.lastStatus = status;
  return status;
}

uint8_t ReadData(SimCard& card) {
  if (card.masked) ReportProblem(card, "sample read with interrupts masked");
  if (!card.readout) {
    ReportProblem(card, "sample read before StartReadout");
    return 0;
  }
  if (card.line >= kFieldLines) {
    ReportProblem(card, "sample read beyond the field's 320 lines");
    return 0;
  }
  if (card.samplesInLine >= kSamplesPerLine) {
    ReportProblem(card, "eleventh sample read in field line " + std::to_string(card.line));
    return 0;
  }
  const int column = FirstColumn(card) + kColumnsPerPass * card.samplesInLine;
  const int frameLine = 2 * card.line + FrameLineParity(card);
  ++card.samplesInLine;
  card.captureLastRead = card.now;
  return SceneSample(card.scene, card.sampleSignal, column, frameLine);
}

// The sampled field's ten columns into the plane, unless they are there
// already; only the columns that a capture samples are ever rendered.
void RenderSampledColumns(SimCard& card) {
  const int columns = SampledColumns(card);
  if (card.planeSignal == card.sampleSignal && card.planeColumns == columns) return;
  const int parity = FrameLineParity(card);
  const int firstColumn = FirstColumn(card);
  for (int n = 0; n < kSamplesPerLine; ++n) {
    SceneColumn(card.scene, card.sampleSignal, firstColumn + kColumnsPerPass * n, parity,
                &card.plane[PlaneIndex(0, n)]);
  }
  card.planeSignal = card.sampleSignal;
  card.planeColumns = columns;
}

void BeginPassByte(SimCard& card) {
  ++card.passes;
  if (card.passes == card.faultPass) card.faultFrom = card.now;
  if (card.captureArmed) {
    CloseCapture(card);
    ++card.captures;
    card.captureOpen = true;
    card.captureStart = card.now;
    card.captureLastRead = -1;
    card.captureArmed = false;
  }
  card.pass = PassState::AwaitField;
  card.readout = false;
}

void CommandByte(SimCard& card, uint8_t value) {
  // Put together only for a problem: every pass writes a command byte.
  const auto report = [&card, value](const char* what) {
    ReportProblem(card, "command byte 0x" + Hex(value, 2) + what);
  };
  if (!card.masked && !card.maskUnseen) report(" written with interrupts enabled");
  if (card.pass == PassState::Idle || card.readout) report(" without BeginPass");
  if (CheckTiming(card) &&
      (StatusAt(card, card.now) & (kStatusVerticalSync | kStatusVerticalHold)) != 0) {
    report(" written while StatusSync or StatusHold is set");
  }
  card.pass = PassState::Sampling;
  card.sampleCommand = value;
  card.sampleSignal = card.signal;
  card.sampleField = FieldIndex(card.now);
  // A watched read-out takes the checked path, which needs no plane.
  if (!Watched(card)) RenderSampledColumns(card);
}

void ClosingByte(SimCard& card) {
  if (CheckTiming(card) && (FieldIndex(card.now) == card.sampleField ||
                            (StatusAt(card, card.now) & kStatusVerticalSync) == 0)) {
    ReportProblem(card, "closing byte written before the next field's sync");
  }
  card.pass = PassState::Ready;
}

// The release of a line strobe or a read-out strobe.
void PairEnd(SimCard& card, uint8_t first) {
  if (first == kSeqLineStrobe) {
    // Before the read-out starts this is the first half of StartReadout.
    if (card.readout) {
      ++card.line;
      card.samplesInLine = 0;
    }
    return;
  }
  if (card.pass != PassState::Ready) {
    ReportProblem(card, "StartReadout before a field was sampled");
    return;
  }
  card.readout = true;
  card.line = 0;
  card.samplesInLine = 0;
}

void ControlByte(SimCard& card, uint8_t value) {
  const bool command = (value & kSampleCommandMask) == kSampleCommandBits;
  if (card.masked && !command) {
    ReportProblem(card, "control byte 0x" + Hex(value, 2) + " written with interrupts masked");
  }
  if (card.pendingControl != 0) {
    const uint8_t first = card.pendingControl;
    card.pendingControl = 0;
    if (value == kSeqRelease) {
      PairEnd(card, first);
    } else {
      ReportProblem(card, "control byte 0x" + Hex(value, 2) + " after 0x" + Hex(first, 2) +
                              " instead of 0x00");
    }
    return;
  }
  if (command) {
    CommandByte(card, value);
    return;
  }
  switch (value) {
    case kSeqArm: BeginPassByte(card); return;
    case kSeqRelease:
      if (card.pass == PassState::Sampling) {
        ClosingByte(card);
      } else {
        ReportProblem(card, "control byte 0x00 out of order");
      }
      return;
    case kSeqLineStrobe:
    case kSeqReadoutStrobe:
      if (card.pass == PassState::Sampling) {
        ReportProblem(card, "control byte 0x" + Hex(value, 2) + " before the closing byte");
      }
      card.pendingControl = value;
      return;
    default: ReportProblem(card, "unknown control byte 0x" + Hex(value, 2)); return;
  }
}

}  // namespace

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t FieldIndex(int64_t time) { return time / kFieldMicroseconds; }

bool IsEvenField(int64_t fieldIndex) { return fieldIndex % 2 == 1; }

uint8_t StatusAt(const SimCard& card, int64_t time) {
  const Fault fault = FaultAt(card, time);
  if (fault == Fault::NoCard) return kEmptyBus;
  if (fault == Fault::NoSignal) return kQuietStatus;
  const int64_t field = FieldIndex(time);
  const int64_t inField = time % kFieldMicroseconds;
  // The upper bits change from field to field; the program must ignore them.
  auto status = static_cast<uint8_t>((field & kStatusFieldCountMask) << kStatusFieldCountShift);
  if (inField < kSyncMicroseconds) {
    status |= kStatusVerticalSync;
  } else if (inField < kSyncMicroseconds + kHoldMicroseconds) {
    status |= kStatusVerticalHold;
  }
  if (IsEvenField(field)) status |= kStatusEvenField;
  return status;
}

int64_t NextStatusChange(const SimCard& card, int64_t time) {
  const int64_t fieldStart = FieldIndex(time) * kFieldMicroseconds;
  const int64_t inField = time - fieldStart;
  int64_t next = fieldStart + kFieldMicroseconds;
  if (inField < kSyncMicroseconds) {
    next = fieldStart + kSyncMicroseconds;
  } else if (inField < kSyncMicroseconds + kHoldMicroseconds) {
    next = fieldStart + kSyncMicroseconds + kHoldMicroseconds;
  }
  // A fault still to come changes the status when it strikes.
  if (card.fault != Fault::None && time < card.faultFrom) next = std::min(next, card.faultFrom);
  return next;
}

uint8_t CardReadChecked(SimCard& card, uint16_t port) {
  CheckPrepared(card);
  PortAccess access{card.now, port, 0, false, card.masked};
  if (port == kSequencerPort) {
    access.value = ReadStatus(card, access.time);
  } else {
    card.lastWasStatusRead = false;
    if (port == kVideoPort) {
      access.value = ReadData(card);
    } else {
      ReportProblem(card, "read of port 0x" + Hex(port, 3) + ", which is not the card's");
    }
    if (FaultAt(card, access.time) == Fault::NoCard || port != kVideoPort) access.value = kEmptyBus;
  }
  Record(card, access);
  UpdateLeanPaths(card);
  return access.value;
}

void CardWriteChecked(SimCard& card, uint16_t port, uint8_t value) {
  CheckPrepared(card);
  const PortAccess access{card.now, port, value, true, card.masked};
  card.lastWasStatusRead = false;
  if (port == kSequencerPort) {
    ControlByte(card, value);
  } else if (port == kVideoPort) {
    if (card.masked) ReportProblem(card, "signal selected with interrupts masked");
    card.signal = value;
    card.captureArmed = true;
    card.planeSignal = -1;  // each selection renders its samples afresh
  } else {
    ReportProblem(card, "write to port 0x" + Hex(port, 3) + ", which is not the card's");
  }
  Record(card, access);
  UpdateLeanPaths(card);
}

void CardReadRunChecked(SimCard& card, uint16_t port, uint8_t* out, int count, int stride) {
  for (int i = 0; i < count; ++i)
    out[static_cast<ptrdiff_t>(i) * stride] = CardReadChecked(card, port);
}

void CardPrepare(SimCard& card) {
  card.prepared = true;
  UpdateLeanPaths(card);
  if (card.sceneFile.fd < 0) return;
  if (const std::string problem = LoadScene(card.sceneFile, card.scene); !problem.empty()) {
    StopWithMessage(kSimUsageStatus, std::string("fotrix-sim: scene file '") + card.sceneFile.path +
                                         "': " + problem);
  }
}

void CardMask(SimCard& card, bool masked) {
  card.masked = masked;
  UpdateLeanPaths(card);
}

void CardDelay(SimCard& card, int64_t microseconds) {
  card.now += microseconds;
  card.lastWasStatusRead = false;
  Pace(card);
}

void ReportProblem(SimCard& card, const std::string& what) {
  ++card.problemCount;
  if (card.problems.size() < kKeptProblems) {
    card.problems.push_back("at " + std::to_string(card.now) + " us: " + what);
  }
}

std::string StatsLine(SimCard& card) {
  CloseCapture(card);
  return "sim-stats: captures=" + std::to_string(card.captures) +
         " passes=" + std::to_string(card.passes) + " fields=" + std::to_string(card.fields) +
         " virtual-us=" + std::to_string(card.now);
}

void CardFinish(SimCard& card) {
  if (card.masked) ReportProblem(card, "interrupts still masked at the end of the run");
  FlushTrace(card);
  if (card.traceFd >= 0) {
    if (::close(card.traceFd) != 0 && card.traceError == 0) card.traceError = errno;
    card.traceFd = -1;
  }
}

}  // namespace fotrix::sim

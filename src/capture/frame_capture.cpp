#include "frame_capture.h"

#include <initializer_list>

#include "port_inline.h"
#include "port_interface.h"

namespace fotrix {

namespace {

constexpr int kPhases = 64;

// Calls SyncField until it gives back `wantedField`; NoField and the other
// field only lead to the next call.
void AwaitField(uint8_t command, int16_t wantedField) {
  const int64_t start = ports::ElapsedMicroseconds();
  while (SyncField(command, kClosingByte) != wantedField) {
    if (SyncWaitExpired(start)) StopNoFieldSync();
  }
}

void SkipLines(int count) {
  for (int i = 0; i < count; ++i) ClockLine();
}

// The first column of pass `phase`: the card gives columns 63 - phase,
// 127 - phase, ..., 639 - phase.
int FirstColumn(int phase) { return (kPhases - 1) - phase; }

}  // namespace

void Digitise(const CaptureSettings& settings, const CaptureGeometry& geometry,
              CaptureBuffers& buffers) {
  if (settings.interlaced) {
    DigitiseInterlaced(geometry, buffers);
  } else {
    DigitiseNonInterlaced(geometry, buffers, settings.evenField ? FieldEven : FieldOdd);
  }
}

void DigitiseNonInterlaced(const CaptureGeometry& geometry, CaptureBuffers& buffers,
                           int16_t wantedField) {
  for (int phase = 0; phase < kPhases; ++phase) {
    int bufferNumber = 1;
    uint8_t* block = Block(buffers, bufferNumber);
    int lineInBuffer = 0;
    int offset = 0;
    BeginPass();
    AwaitField(PhaseCommand(phase), wantedField);
    StartReadout();
    SkipLines(geometry.topSkip);
    const int column = FirstColumn(phase);
    for (int line = 0; line < geometry.outHeight; ++line) {
      ReadLineSamples(block + offset + column);
      ClockLine();
      ++lineInBuffer;
      if (lineInBuffer == geometry.linesPerBuffer) {
        block = Block(buffers, ++bufferNumber);
        lineInBuffer = 0;
        offset = 0;
      } else {
        offset += geometry.lineStride;
      }
    }
  }
}

// The odd field gives the even picture lines and the even field the odd
// ones; since a block holds an odd number of lines, a field's lines swap
// between the even and odd lines of a block from one block to the next.
void DigitiseInterlaced(const CaptureGeometry& geometry, CaptureBuffers& buffers) {
  for (const int16_t field : {FieldOdd, FieldEven}) {
    for (int phase = 0; phase < kPhases; ++phase) {
      int bufferNumber = 1;
      uint8_t* block = Block(buffers, bufferNumber);
      int lineInBuffer = field - 1;
      int offset = lineInBuffer * geometry.lineStride;
      BeginPass();
      AwaitField(PhaseCommand(phase), field);
      StartReadout();
      SkipLines(geometry.topSkip / 2);
      const int column = FirstColumn(phase);
      const int fieldLines = geometry.outHeight / 2;
      for (int line = 0; line < fieldLines; ++line) {
        ReadLineSamples(block + offset + column);
        ClockLine();
        lineInBuffer += 2;
        if (lineInBuffer < geometry.linesPerBuffer) {
          offset += 2 * geometry.lineStride;
        } else {
          block = Block(buffers, ++bufferNumber);
          lineInBuffer -= geometry.linesPerBuffer;
          offset = lineInBuffer * geometry.lineStride;
        }
      }
    }
  }
}

}  // namespace fotrix

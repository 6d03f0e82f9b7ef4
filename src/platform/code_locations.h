// Every code location that a runtime error line can show, in one place so
// that each number stays stable and unique. Units: 1 progress output,
// 2 command line, 3 capture setup, 4 TIFF header, 5 image file writer,
// 6 colour merge, 7 colour run. New sites take the next free number; no
// site is ever renumbered.
#pragma once

#include "program_stop.h"

namespace fotrix::sites {

inline constexpr CodeLocation kMsgWrite{0x0001, 0x0001};
inline constexpr CodeLocation kMsgLineEnd{0x0001, 0x0002};

inline constexpr CodeLocation kUsageText{0x0002, 0x0001};
inline constexpr CodeLocation kUsageReport{0x0002, 0x0002};

inline constexpr CodeLocation kAllocateBlock{0x0003, 0x0001};
inline constexpr CodeLocation kOutOfMemory{0x0003, 0x0002};  // any other allocation

inline constexpr CodeLocation kHeaderSelfCheck{0x0004, 0x0001};

inline constexpr CodeLocation kWriterCreate{0x0005, 0x0001};
inline constexpr CodeLocation kWriterHeader{0x0005, 0x0002};
inline constexpr CodeLocation kWriterBuffer{0x0005, 0x0003};
inline constexpr CodeLocation kWriterClose{0x0005, 0x0004};
inline constexpr CodeLocation kWriterFlush{0x0005, 0x0005};
inline constexpr CodeLocation kWriterRename{0x0005, 0x0006};
inline constexpr CodeLocation kWriterFlushDirectory{0x0005, 0x0007};
inline constexpr CodeLocation kWriterIdentity{0x0005, 0x0008};

inline constexpr CodeLocation kMergeOpenRed{0x0006, 0x0001};
inline constexpr CodeLocation kMergeOpenGreen{0x0006, 0x0002};
inline constexpr CodeLocation kMergeOpenBlue{0x0006, 0x0003};
inline constexpr CodeLocation kMergeReadRed{0x0006, 0x0004};
inline constexpr CodeLocation kMergeReadGreen{0x0006, 0x0005};
inline constexpr CodeLocation kMergeReadBlue{0x0006, 0x0006};
inline constexpr CodeLocation kMergeWrite{0x0006, 0x0007};
inline constexpr CodeLocation kMergeEndOfFile{0x0006, 0x0008};
inline constexpr CodeLocation kMergeCloseRed{0x0006, 0x0009};
inline constexpr CodeLocation kMergeCloseGreen{0x0006, 0x000A};
inline constexpr CodeLocation kMergeCloseBlue{0x0006, 0x000B};
inline constexpr CodeLocation kMergeDeleteRed{0x0006, 0x000C};
inline constexpr CodeLocation kMergeDeleteGreen{0x0006, 0x000D};
inline constexpr CodeLocation kMergeDeleteBlue{0x0006, 0x000E};
inline constexpr CodeLocation kMergeUnequalPlanes{0x0006, 0x000F};
inline constexpr CodeLocation kMergePlaneReplaced{0x0006, 0x0010};

inline constexpr CodeLocation kPlaneLockOpen{0x0007, 0x0001};
inline constexpr CodeLocation kPlaneLockTaken{0x0007, 0x0002};

}  // namespace fotrix::sites

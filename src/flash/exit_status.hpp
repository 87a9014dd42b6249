#pragma once

namespace qn708::flash {

// The program's exit statuses, for scripts and the factory line's tooling.
inline constexpr int kExitProgrammed = 0;
inline constexpr int kExitBoardFailed = 1;
inline constexpr int kExitBadUsage = 2;
// Every board was programmed, but a production record row or a port's log could not be
// written.
inline constexpr int kExitRecordNotWritten = 3;
// The order released on the line was revoked or closed there while the run went on: no
// further board started (the boards that had started finished, each on record).
inline constexpr int kExitOrderEnded = 4;

}  // namespace qn708::flash

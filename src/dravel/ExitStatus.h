#pragma once

// The exit statuses of the command line, in one place for every command.
namespace exitstatus {
inline constexpr int success = 0;
inline constexpr int failure = 1;
inline constexpr int usage = 2;
// The tunnel runs and its address was printed, but something asked for beside it failed: the
// command file or the record entry could not be written.
inline constexpr int incomplete = 3;
} // namespace exitstatus

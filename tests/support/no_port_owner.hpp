#pragma once
// Why a test that needs to know which process listens on a port, or what a process is (its
// executable and command line), is skipped under wine: Windows asks PowerShell, which wine lacks
// (and wine's TCP table names no owner for any socket).

namespace pxk::testing {

inline constexpr const char* kNoPortOwner =
    "who listens on a port and what a process is are asked of PowerShell, which wine lacks";

}  // namespace pxk::testing

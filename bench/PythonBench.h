#pragma once
// The unit from Python (the trelk module): a unit's line → wait_for
// returning in a Python script, beside GetDi's floor (a plain reader of the
// pty) in the same run; and the CPU of a script waiting on a silent unit.

#include "Rows.h"

namespace trelk::bench {

Rows PythonRows(const Plan& plan, int seconds);

}  // namespace trelk::bench

#pragma once
// The program after its single-instance guard: the application object, the
// main window, the event loop. An exception escaping any of it is shown in a
// modal error box; the result is 0 on every path. SIGTERM and SIGINT close the
// window as the operator would.

#include <functional>
#include <memory>

#include "DeviceDirVar.h"

namespace trelk {

class TFormMain;

// Builds the main window; the program passes the real constructor, a test
// may pass one that fails.
using FormFactory = std::function<std::unique_ptr<TFormMain>()>;

int RunApplication(int& argc, char** argv, const FormFactory& makeForm);

}  // namespace trelk

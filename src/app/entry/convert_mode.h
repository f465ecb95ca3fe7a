#pragma once

// The --convert mode, which needs neither Qt nor a codec library of its own: the program runs a
// conversion of tables, subtitles or text pages with the plain rooms alone, and every other one
// under the Qt event loop of its full start. The engine plans the file once (looks at it,
// detects and routes it) and says which of the two it needs.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/conversion_request.h"

namespace calvoro::CalvoroApp {

// Runs a mode's work and returns its status: on the calling thread, or on a worker under the Qt
// event loop (runOnWorkerUnderEventLoop).
using Runner = std::function<int(const std::function<int()>& work)>;

// The plan of well-formed --convert operands with a known target; nothing otherwise (the mode
// reports what is wrong with them).
std::optional<ConversionPlan> planConvert(const std::vector<std::string>& arguments);
// Which binary the operands' conversion needs (a refusal is said by the plain rooms alone).
std::optional<ConversionLibrary> convertLibrary(const std::vector<std::string>& arguments);

// Reads the operands, converts with the work run by run, and returns the process exit status:
// 0 success, 1 failure, 2 bad usage.
int convertAndExit(const std::vector<std::string>& arguments, const Runner& run);
// The same for operands already planned.
int convertAndExit(ConversionPlan plan, const Runner& run);

// Runs work on the calling thread.
int runHere(const std::function<int()>& work);

}  // namespace calvoro::CalvoroApp

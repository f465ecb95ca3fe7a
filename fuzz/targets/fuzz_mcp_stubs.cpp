// Stand-ins for the work behind the MCP tools: a fuzzed frame names any path, and the
// frame handler is what is under test, not the converters (they have their own targets).
#include <unistd.h>

#include "app/entry/modes/launch.h"
#include "core/conversion_error.h"
#include "core/work_folder.h"
#include "engine/conversion_engine.h"
#include "engine/conversion_request.h"

namespace calvoro {

ConversionPlan::ConversionPlan() = default;
ConversionPlan::ConversionPlan(ConversionPlan&&) noexcept = default;
ConversionPlan& ConversionPlan::operator=(ConversionPlan&&) noexcept = default;
ConversionPlan::~ConversionPlan() = default;

// Every source is unrecognised: no frame reaches a compressor.
ConversionPlan ConversionEngine::plan(ConversionRequest request) {
    ConversionPlan plan;
    plan.request = std::move(request);
    plan.refusal = ConversionRefusal{ConversionRefusal::Reason::unrecognised, {}, plan.request.source, std::nullopt, std::nullopt, 0};
    return plan;
}

ConversionAnswer ConversionEngine::perform(ConversionPlan) { throw ConversionError::conversionFailed(); }

ConversionAnswer ConversionEngine::convert(ConversionRequest) { throw ConversionError::conversionFailed(); }

void exitProcessNow(int status) { ::_exit(status); }

}  // namespace calvoro

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/uuid.h"

namespace calvoro {

// A short notice over the window; each one made has its own id.
struct Toast {
    enum class Kind { success, warning, error };

    Uuid id;
    Kind kind = Kind::success;
    std::string title;
    std::optional<std::string> detail;
    // The file names in the detail, in the order they stand there: too long a detail is cut in
    // them, so that what it says of them stays whole.
    std::vector<std::string> names;

    Toast() = default;
    Toast(Kind kind, std::string title, std::optional<std::string> detail = std::nullopt, std::vector<std::string> names = {})
        : kind(kind), title(std::move(title)), detail(std::move(detail)), names(std::move(names)) {}

    // Seconds on screen: 1.5 + 0.28 per blank-separated word of title and detail, within 2.4...8.
    double displayDuration() const;

    friend bool operator==(const Toast&, const Toast&) = default;
};

}  // namespace calvoro

/*
 * Compiles a pattern once into an ICU pattern held behind Impl, and gives each search its own
 * matcher over a UText that reads the caller's UTF-8 bytes in place, so every reported position is
 * a byte offset. Calls share only the compiled pattern. forEachMatchImpl hands each match to a
 * plain function pointer with a context pointer, which lets the header's templates pass any
 * callable. replaceAll builds each replacement from its template through replaceAllWith.
 */
#include "platform/text/unicode/regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <stdexcept>

namespace calvoro::text {

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::string_view pattern, bool caseInsensitive) : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    // ICU compiles from UTF-16, so the pattern is converted first; its length must fit in int32_t.
    auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    impl_->pattern.reset(icu::RegexPattern::compile(source, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    if (U_FAILURE(status)) throw std::invalid_argument("invalid regular expression: " + std::string(pattern));
}

Regex::~Regex() = default;

namespace {
struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};
}  // namespace

void Regex::forEachMatchImpl(std::string_view text, void (*cb)(const Match&, void*), void* ctx) const {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher is declared after the UText so that it is destroyed first, since it reads from
    // it; the closer releases the UText on every return.
    std::unique_ptr<UText, UTextCloser> ut(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(status));
    if (U_FAILURE(status)) return;
    matcher->reset(ut.get());
    int groups = matcher->groupCount();
    Match m;
    // The group vector is sized once and reused: each match overwrites every entry before the
    // callback sees it.
    m.groups.resize(groups);
    while (matcher->find(status) && U_SUCCESS(status)) {
        m.begin = static_cast<size_t>(matcher->start64(status));
        m.end = static_cast<size_t>(matcher->end64(status));
        for (int g = 1; g <= groups; ++g) {
            int64_t s = matcher->start64(g, status), e = matcher->end64(g, status);
            // A group that took no part in the match (start -1) is stored as the empty span {0,0},
            // so a template substitutes nothing for it.
            m.groups[g - 1] = s < 0 ? std::pair<size_t, size_t>{0, 0} : std::pair<size_t, size_t>{size_t(s), size_t(e)};
        }
        cb(m, ctx);
    }
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view text, size_t from) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> ut(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(status));
    if (U_FAILURE(status)) return std::nullopt;
    matcher->reset(ut.get());
    // find(from) starts the search at byte offset from rather than continuing an earlier search.
    if (!matcher->find(static_cast<int64_t>(from), status) || U_FAILURE(status)) return std::nullopt;
    Match m;
    m.begin = static_cast<size_t>(matcher->start64(status));
    m.end = static_cast<size_t>(matcher->end64(status));
    for (int g = 1; g <= matcher->groupCount(); ++g) {
        int64_t s = matcher->start64(g, status), e = matcher->end64(g, status);
        m.groups.push_back(s < 0 ? std::pair<size_t, size_t>{0, 0} : std::pair<size_t, size_t>{size_t(s), size_t(e)});
    }
    return m;
}

std::string Regex::replaceAll(std::string_view text, std::string_view tmpl) const {
    return replaceAllWith(text, [&](std::string_view src, const Match& m) {
        std::string piece;
        for (size_t i = 0; i < tmpl.size(); ++i) {
            char c = tmpl[i];
            // A backslash copies the next character as it is, so "\$1" gives "$1"; a backslash at
            // the very end is copied itself.
            if (c == '\\' && i + 1 < tmpl.size()) {
                piece.push_back(tmpl[++i]);
            } else if (c == '$' && i + 1 < tmpl.size() && tmpl[i + 1] >= '0' && tmpl[i + 1] <= '9') {
                // Only one digit is read: "$12" is group 1 followed by "2". A number above the
                // group count adds nothing.
                size_t g = static_cast<size_t>(tmpl[++i] - '0');
                if (g == 0) piece.append(src.substr(m.begin, m.end - m.begin));
                else if (g <= m.groups.size()) piece.append(src.substr(m.groups[g - 1].first, m.groups[g - 1].second - m.groups[g - 1].first));
            } else {
                piece.push_back(c);
            }
        }
        return piece;
    });
}

}  // namespace calvoro::text

/*
 * Validates one JSON frame byte by byte in a state machine whose memory is bounded by the nesting
 * stack and two capped buffers, so a frame of any length can be checked as it arrives in pieces.
 * feed hands each byte to step, which dispatches on state_ to the structure, string, number or
 * literal handlers. beginValue and endValue push and pop the container stack and move state_
 * between values. While a byte of a top-level key or of the top-level "id" value is read, capture
 * copies it. endString decodes a finished key to pick the member, endValue commits the id text,
 * and requestId parses that text once the outer object has closed.
 */
#include "app/entry/modes/mcp_frame_scanner.h"

#include "core/json_codec.h"
#include "core/utf8.h"

namespace calvoro {

namespace {

using Json = nlohmann::ordered_json;

// Longer than any spelling of the keys looked for, escapes included ("\u0069\u0064" is "id").
constexpr size_t maxKeyBytes = 64;

// Only these four bytes may stand between tokens; any other byte there fails the frame.
bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Returns the value of a hex digit in either case, or -1; for example 'B' gives 11.
int hexDigit(unsigned char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Calls may split a frame anywhere, since all progress lives in the members. The bulk skip runs
// only when no byte must be captured and no high surrogate is waiting, because such a surrogate
// must see whether the next byte is a backslash.
void FrameScanner::feed(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n; ++i) {
        // A failed frame stays failed: the rest of its bytes are ignored.
        if (state_ == State::failed) return;
        // What makes a frame this large is nearly always one long string: its plain characters
        // are passed over in bulk.
        if (state_ == State::string && !capturingKey_ && !capturingId_ && !highSurrogate_) {
            while (i < n && p[i] >= 0x20 && p[i] < 0x80 && p[i] != '"' && p[i] != '\\') ++i;
            // When the skip stops before the end, p[i] is a quote, a backslash, a control byte or
            // a non-ASCII byte, and step must judge it.
            if (i == n) return;
        }
        step(p[i]);
    }
}

// Needs the whole object closed and a method that is a string, with no "result" or "error" member.
// If "id" appears twice, the later one counts.
std::optional<Json> FrameScanner::requestId() const {
    if (state_ != State::done || !methodIsString_ || isResponse_ || !id_ || id_->empty()) return std::nullopt;
    auto value = parseJSON(*id_);
    if (!value || !(value->is_string() || value->is_number() || value->is_null())) return std::nullopt;
    return value;
}

// Appending stops one byte past the cap, so a size above the cap marks an overflow. A 65-byte key
// keeps all 65 bytes, and endString then refuses it.
void FrameScanner::capture(unsigned char c) {
    if (capturingKey_) {
        if (key_.size() <= maxKeyBytes) key_ += static_cast<char>(c);
    } else if (capturingId_) {
        if (idText_.size() <= maxIdBytes) idText_ += static_cast<char>(c);
    }
}

// Inside the outer object only (the stack holds exactly one entry), the first byte of a value
// settles what its member means. A later "method" overwrites methodIsString_, and any "result" or
// "error" marks the frame a response.
void FrameScanner::beginValue(unsigned char c) {
    if (atTopLevel()) {
        switch (member_) {
            case Member::method: methodIsString_ = c == '"'; break;
            case Member::response: isResponse_ = true; break;
            case Member::id:
                if (c == '"' || c == '-' || isDigit(c) || c == 'n') {
                    capturingId_ = true;
                    idText_.clear();
                } else {
                    id_ = std::string();  // an object, an array or a Boolean names no request
                }
                break;
            case Member::other: break;
        }
    }
    // Called after capturingId_ is set, so the id's first byte is kept as well.
    capture(c);
    switch (c) {
        case '{':
        case '[':
            // Refusing past maxDepth caps the stack at one bool per level.
            if (stack_.size() >= maxDepth) return fail();
            stack_.push_back(c == '{');
            state_ = c == '{' ? State::keyOrClose : State::valueOrClose;
            return;
        case '"': state_ = State::string; return;
        case '-': state_ = State::minus; return;
        case '0': state_ = State::zero; return;
        // The first letter has already matched, so only the rest is kept; for example, "null"
        // leaves "ull" to check.
        case 't': literal_ = "rue"; break;
        case 'f': literal_ = "alse"; break;
        case 'n': literal_ = "ull"; break;
        default:
            // Any other byte cannot begin a value.
            if (!isDigit(c)) return fail();
            state_ = State::integer;
            return;
    }
    literalAt_ = 0;
    state_ = State::literal;
}

// An id that overflowed its cap becomes empty text, which requestId refuses. An empty stack means
// the outer object has just closed.
void FrameScanner::endValue() {
    if (capturingId_) {
        capturingId_ = false;
        id_ = idText_.size() <= maxIdBytes ? idText_ : std::string();
    }
    state_ = stack_.empty() ? State::done : State::afterValue;
}

// A key goes on to its colon. A captured top-level key holds its full quoted spelling, escapes and
// all, so parseJSON matches escaped spellings of "id".
void FrameScanner::endString() {
    if (!stringIsKey_) return endValue();
    stringIsKey_ = false;
    state_ = State::colon;
    if (!capturingKey_) return;
    capturingKey_ = false;
    member_ = Member::other;
    // A key past the cap cannot be any of the names looked for.
    if (key_.size() > maxKeyBytes) return;
    const auto key = parseJSON(key_);
    if (!key || !key->is_string()) return;
    const auto& name = key->get_ref<const std::string&>();
    if (name == "id") member_ = Member::id;
    else if (name == "method") member_ = Member::method;
    else if (name == "result" || name == "error") member_ = Member::response;
}

// Lone surrogates are noted where the frame reader refuses them: only \udc80 to \udcff name a byte.
void FrameScanner::endEscape(char32_t u) {
    state_ = State::string;
    if (highSurrogate_) {
        highSurrogate_ = false;
        if (u >= 0xDC00 && u <= 0xDFFF) return;
        strayEscape_ = true;
    }
    if (u >= 0xD800 && u <= 0xDBFF) highSurrogate_ = true;
    else if (u >= 0xDC00 && u <= 0xDFFF && (u < 0xDC80 || u > 0xDCFF)) strayEscape_ = true;
}

// A number ends at the first byte that cannot go on with it; that byte is read next.
void FrameScanner::endNumber(unsigned char c) {
    // For example, in `12}` the `}` ends the number, endValue moves to afterValue, and stepping
    // `}` again closes the object.
    endValue();
    step(c);
}

void FrameScanner::step(unsigned char c) {
    switch (state_) {
        case State::failed: return;
        case State::start:
        case State::done:
        case State::value:
        case State::valueOrClose:
        case State::keyOrClose:
        case State::key:
        case State::colon:
        case State::afterValue: return stepStructure(c);
        case State::string:
        case State::utf8:
        case State::escape:
        case State::unicode: return stepString(c);
        case State::minus:
        case State::integer:
        case State::zero:
        case State::fraction:
        case State::dot:
        case State::exponent:
        case State::exponentSign:
        case State::exponentDigits: return stepNumber(c);
        case State::literal:
            // Each later byte must match the literal exactly; `nul]` fails at `]`.
            if (c != static_cast<unsigned char>(literal_[literalAt_])) return fail();
            capture(c);
            if (++literalAt_ == literal_.size()) endValue();
            return;
    }
}

// Between values: the braces, brackets, keys, colons and commas around them.
void FrameScanner::stepStructure(unsigned char c) {
    // A frame must be one object: a top-level array or scalar fails at its first byte.
    switch (state_) {
        case State::start:
            if (isBlank(c)) return;
            if (c != '{') return fail();
            stack_.push_back(true);
            state_ = State::keyOrClose;
            return;
        case State::done:
            // After the outer object only blanks may follow.
            if (!isBlank(c)) fail();
            return;
        case State::value:
            if (isBlank(c)) return;
            return beginValue(c);
        case State::valueOrClose:
            if (isBlank(c)) return;
            if (c != ']') return beginValue(c);
            stack_.pop_back();
            return endValue();
        case State::keyOrClose:
            if (isBlank(c)) return;
            if (c == '}') {
                stack_.pop_back();
                return endValue();
            }
            // A byte other than `}` must begin a key, just as after a comma.
            [[fallthrough]];
        case State::key:
            if (isBlank(c)) return;
            if (c != '"') return fail();
            stringIsKey_ = true;
            // Only keys of the outermost object are captured, so a nested "id" is ignored.
            capturingKey_ = atTopLevel();
            key_.clear();
            // The opening quote is kept so that key_ is a complete JSON string literal.
            capture(c);
            state_ = State::string;
            return;
        case State::colon:
            if (isBlank(c)) return;
            if (c != ':') return fail();
            state_ = State::value;
            return;
        case State::afterValue:
            if (isBlank(c)) return;
            if (c == ',') {
                // After a comma, `}` or `]` reaches the key or value state and fails there, so
                // `{"a":1,}` is refused.
                state_ = stack_.back() ? State::key : State::value;
                return;
            }
            if (c != (stack_.back() ? '}' : ']')) return fail();
            stack_.pop_back();
            return endValue();
        default: return;
    }
}

// Inside a string: plain characters, UTF-8 sequences and escapes.
void FrameScanner::stepString(unsigned char c) {
    switch (state_) {
        case State::string:
            // Any byte but a backslash after a high half leaves that half alone.
            if (highSurrogate_ && c != '\\') strayEscape();
            if (c < 0x20) return fail();
            capture(c);
            // The closing quote is captured before endString parses key_.
            if (c == '"') return endString();
            if (c == '\\') {
                state_ = State::escape;
                return;
            }
            if (c < 0x80) return;
            // Raw bytes must be UTF-8, as everywhere in a frame.
            if (const auto start = utf8Start(c)) {
                utf8Left_ = static_cast<int>(start->length) - 1;
                utf8Low_ = start->secondLow;
                utf8High_ = start->secondHigh;
                state_ = State::utf8;
                return;
            }
            return fail();
        case State::utf8:
            if (c < utf8Low_ || c > utf8High_) return fail();
            capture(c);
            utf8Low_ = 0x80;
            utf8High_ = 0xBF;
            if (--utf8Left_ == 0) state_ = State::string;
            return;
        case State::escape:
            capture(c);
            if (c == 'u') {
                hexLeft_ = 4;
                hexValue_ = 0;
                state_ = State::unicode;
                return;
            }
            // A short escape cannot be the low half that a waiting high half needs.
            if (highSurrogate_) strayEscape();
            if (std::string_view("\"\\/bfnrt").find(static_cast<char>(c)) == std::string_view::npos) return fail();
            state_ = State::string;
            return;
        case State::unicode: {
            const int digit = hexDigit(c);
            if (digit < 0) return fail();
            capture(c);
            // Four digits build the code unit; for example, "00e9" gives 0xE9.
            hexValue_ = hexValue_ * 16 + static_cast<char32_t>(digit);
            if (--hexLeft_ == 0) endEscape(hexValue_);
            return;
        }
        default: return;
    }
}

// A number, from its sign to its exponent's digits.
void FrameScanner::stepNumber(unsigned char c) {
    switch (state_) {
        case State::minus:
            if (!isDigit(c)) return fail();
            capture(c);
            // After a lone 0, another digit ends the number, so in `01` the `1` then fails in
            // afterValue.
            state_ = c == '0' ? State::zero : State::integer;
            return;
        case State::integer:
            if (isDigit(c)) return capture(c);
            [[fallthrough]];
        case State::zero:
            if (c == '.') {
                capture(c);
                state_ = State::dot;
                return;
            }
            [[fallthrough]];
        case State::fraction:
            // The integer and zero states fall through to here, so only the fraction state takes
            // more digits.
            if (state_ == State::fraction && isDigit(c)) return capture(c);
            if (c == 'e' || c == 'E') {
                capture(c);
                state_ = State::exponent;
                return;
            }
            endNumber(c);
            return;
        case State::dot:
            if (!isDigit(c)) return fail();
            capture(c);
            state_ = State::fraction;
            return;
        case State::exponent:
            // The exponent's sign is optional; at least one digit must follow.
            if (c == '+' || c == '-') {
                capture(c);
                state_ = State::exponentSign;
                return;
            }
            [[fallthrough]];
        case State::exponentSign:
            if (!isDigit(c)) return fail();
            capture(c);
            state_ = State::exponentDigits;
            return;
        case State::exponentDigits:
            if (isDigit(c)) return capture(c);
            endNumber(c);
            return;
        default: return;
    }
}

}  // namespace calvoro

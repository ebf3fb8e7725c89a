#include "inventory/file_scan.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <system_error>

#include "common/utf8.hpp"
#include "json/json.hpp"

namespace tamrix {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The record members, in the order writeDevice writes them.
enum Field { kId, kModel, kApp, kGen, kScanIp, kStatus, kSetting, kUpdatedAt, kCreatedAt, kProvision, kAuth, kFields };
constexpr std::string_view kFieldNames[kFields] = {"id",         "model",      "app",       "gen",
                                                   "scan_ip",    "tamrix_status", "tamrix_setting", "updated_at",
                                                   "created_at", "provision",  "auth_enabled"};

class Scanner {
public:
    explicit Scanner(std::string_view text) : t_(text) {}
    // Reads the text from f a piece at a time: only the records not yet
    // taken in are held, never the whole file.
    explicit Scanner(std::FILE* f) : file_(f) {}

    // Hands each record to `take` once it is read whole; false (with some
    // records perhaps taken already) when the text is not plainly such a file.
    bool file(const ScannedRecordSink& take) {
        more(kLookAhead);
        if (!eat('{')) return false;
        more(kLookAhead);
        if (!eat('}')) {
            do {
                more(kLookAhead);
                for (;;) {
                    // A record that does not parse may only be cut off by the
                    // end of what has been read so far: then it is read
                    // again with more text behind it.
                    const std::size_t start = i_;
                    ScannedRecord r;
                    if (at('"') && string(&r.id, nullptr) && eat(':') && record(r)) {
                        take(std::move(r));
                        break;
                    }
                    i_ = start;
                    if (!readMore()) return false;
                }
                more(kLookAhead);
            } while (eat(','));
            if (!eat('}')) return false;
        }
        for (;;) {
            skipSpace();
            if (i_ < t_.size()) return false;
            if (!readMore()) break;
        }
        if (file_ && (error_ || !end_)) return false;
        return true;
    }

private:
    struct Open {
        bool isObject = false;
        bool first = true;
        std::string lastKey;
    };

    void skipSpace() {
        while (i_ < t_.size() && isSpace(t_[i_])) ++i_;
    }
    bool at(char c) {
        skipSpace();
        return i_ < t_.size() && t_[i_] == c;
    }
    bool eat(char c) {
        if (!at(c)) return false;
        ++i_;
        return true;
    }
    bool literal(std::string_view word) {
        if (t_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    // The string at i_ (its opening quote): its text into decoded and its
    // quoted form, as the writer makes it, onto quoted (either may be null).
    bool string(std::string* decoded, std::string* quoted) {
        const std::size_t start = ++i_;
        bool plain = true;  // no escapes, nothing the writer would write otherwise
        std::size_t j = start;
        for (;;) {
            if (j >= t_.size()) return false;
            const auto b = static_cast<unsigned char>(t_[j]);
            if (b == '"') break;
            if (b < 0x20) return false;  // not allowed raw in a JSON string
            if (b == '\\') {
                plain = false;
                j += 2;
                continue;
            }
            if (b >= 0x80) {
                // Invalid UTF-8 is for the full reader, which mends it; the
                // writer escapes U+2028 and U+2029.
                const utf8::Decoded d = utf8::decode(t_, j);
                if (!d.valid) return false;
                if (d.rune == 0x2028 || d.rune == 0x2029) plain = false;
                j += d.size;
                continue;
            }
            if (b == '<' || b == '>' || b == '&') plain = false;  // escaped by the writer
            ++j;
        }
        const std::string_view raw = t_.substr(start, j - start);
        i_ = j + 1;
        if (plain) {
            if (decoded) decoded->assign(raw);
            if (quoted) {
                *quoted += '"';
                quoted->append(raw);
                *quoted += '"';
            }
            return true;
        }
        std::string& text = decoded ? *decoded : scratch_;
        if (!unescape(raw, text)) return false;
        if (quoted) json::appendQuoted(*quoted, text);
        return true;
    }

    static bool unescape(std::string_view raw, std::string& out) {
        out.clear();
        for (std::size_t k = 0; k < raw.size();) {
            const char c = raw[k];
            if (c != '\\') {
                out += c;
                ++k;
                continue;
            }
            if (k + 1 >= raw.size()) return false;
            const char e = raw[k + 1];
            k += 2;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    const long unit = hex4(raw, k);
                    if (unit < 0) return false;
                    k += 4;
                    char32_t rune = static_cast<char32_t>(unit);
                    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // mended away
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        if (k + 6 > raw.size() || raw[k] != '\\' || raw[k + 1] != 'u') return false;
                        const long low = hex4(raw, k + 2);
                        if (low < 0xDC00 || low > 0xDFFF) return false;
                        k += 6;
                        rune = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
                    }
                    utf8::append(out, rune);
                    break;
                }
                default: return false;
            }
        }
        return true;
    }

    static long hex4(std::string_view s, std::size_t k) {
        if (k + 4 > s.size()) return -1;
        long v = 0;
        for (std::size_t n = k; n < k + 4; ++n) {
            const int h = hexValue(s[n]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    }

    // The number at i_, as JSON allows it; integral when it has neither a
    // fraction nor an exponent; digits counts the integer part's digits.
    bool number(std::string_view& text, bool& integral, std::size_t& digits) {
        const std::size_t start = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        const std::size_t intStart = i_;
        if (i_ < t_.size() && t_[i_] == '0') {
            ++i_;
        } else if (i_ < t_.size() && t_[i_] >= '1' && t_[i_] <= '9') {
            while (i_ < t_.size() && isDigit(t_[i_])) ++i_;
        } else {
            return false;
        }
        digits = i_ - intStart;
        integral = true;
        if (i_ < t_.size() && t_[i_] == '.') {
            ++i_;
            if (i_ >= t_.size() || !isDigit(t_[i_])) return false;
            while (i_ < t_.size() && isDigit(t_[i_])) ++i_;
            integral = false;
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (i_ >= t_.size() || !isDigit(t_[i_])) return false;
            while (i_ < t_.size() && isDigit(t_[i_])) ++i_;
            integral = false;
        }
        text = t_.substr(start, i_ - start);
        return true;
    }

    // A free-form number as the writer writes it: a double in its shortest form.
    bool freeNumber(std::string& out) {
        std::string_view text;
        bool integral = false;
        std::size_t digits = 0;
        if (!number(text, integral, digits)) return false;
        // Whole numbers of up to 15 digits are exact doubles whose shortest
        // form is the same digits.
        if (integral && digits <= 15 && text != "-0") {
            out.append(text);
            return true;
        }
        double v = 0;
        const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
        if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return false;  // out of range and the like
        out += json::formatNumber(v);
        return true;
    }

    // A free-form value at i_, onto out in compact form. Containers are
    // tracked on a stack of their own, never by recursion; depth is that of
    // the value's place in the file.
    bool freeValue(std::string& out, std::size_t depth) {
        // The frames above `open` stay allocated for the next value, so their
        // key buffers are reused.
        std::size_t open = 0;
        auto top = [&]() -> Open& { return open_[open - 1]; };
        for (;;) {
            skipSpace();
            if (i_ >= t_.size()) return false;
            const char c = t_[i_];
            if (c == '{' || c == '[') {
                if (depth + open > static_cast<std::size_t>(json::kMaxDepth)) return false;
                ++i_;
                out += c;
                const char close = c == '{' ? '}' : ']';
                if (eat(close)) {
                    out += close;
                } else {
                    if (open == open_.size()) open_.emplace_back();
                    ++open;
                    top().isObject = c == '{';
                    top().first = true;
                    if (top().isObject && !memberKey(top(), out)) return false;
                    continue;
                }
            } else if (c == '"') {
                if (!string(nullptr, &out)) return false;
            } else if (c == 't' || c == 'f' || c == 'n') {
                const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
                if (!literal(word)) return false;
                out.append(word);
            } else if (!freeNumber(out)) {
                return false;
            }
            // The value is complete: close what ends here, or go to the next one.
            for (;;) {
                if (open == 0) return true;
                if (eat(',')) {
                    out += ',';
                    if (top().isObject && !memberKey(top(), out)) return false;
                    break;
                }
                const char close = top().isObject ? '}' : ']';
                if (!eat(close)) return false;
                out += close;
                --open;
            }
        }
    }

    // A member name: it must sort after the one before it, or the parsed
    // object would order (or merge) its members differently.
    bool memberKey(Open& o, std::string& out) {
        if (!at('"') || !string(&key_, &out)) return false;
        if (!o.first && !(o.lastKey < key_)) return false;
        o.first = false;
        o.lastKey.swap(key_);
        if (!eat(':')) return false;
        out += ':';
        return true;
    }

    bool record(ScannedRecord& r) {
        if (!eat('{')) return false;
        if (eat('}')) return true;
        bool seen[kFields] = {};
        Device& d = r.device;
        do {
            if (!at('"') || !string(&key_, nullptr) || !eat(':')) return false;
            int f = 0;
            while (f < kFields && kFieldNames[f] != key_) ++f;
            if (f == kFields || seen[f]) return false;
            seen[f] = true;
            skipSpace();
            if (literal("null")) continue;  // leaves the field as it is
            switch (f) {
                case kId: if (!at('"') || !string(&d.Id, nullptr)) return false; break;
                case kModel: if (!at('"') || !string(&d.Model, nullptr)) return false; break;
                case kApp: if (!at('"') || !string(&d.App, nullptr)) return false; break;
                case kScanIp: if (!at('"') || !string(&d.ScanIp, nullptr)) return false; break;
                case kProvision: if (!at('"') || !string(&d.Provision, nullptr)) return false; break;
                case kGen: {
                    std::string_view text;
                    bool integral = false;
                    std::size_t digits = 0;
                    if (!number(text, integral, digits) || !integral || text == "-0") return false;
                    const auto res = std::from_chars(text.data(), text.data() + text.size(), d.Gen);
                    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return false;
                    break;
                }
                case kStatus:
                case kSetting:
                    // Built in a buffer that is reused, then kept at its exact size.
                    buffer_.clear();
                    if (!at('{') || !freeValue(buffer_, 3)) return false;
                    (f == kStatus ? r.status : r.setting).assign(buffer_);
                    break;
                case kUpdatedAt:
                case kCreatedAt: {
                    if (!at('"') || !string(&key_, nullptr)) return false;
                    auto parsed = parseRfc3339(key_);
                    if (!parsed) return false;
                    (f == kUpdatedAt ? d.UpdatedAt : d.CreatedAt) = *parsed;
                    break;
                }
                case kAuth:
                    if (literal("true")) d.AuthEnabled = true;
                    else if (literal("false")) d.AuthEnabled = false;
                    else return false;
                    break;
                default: return false;
            }
        } while (eat(','));
        return eat('}');
    }

    // Makes sure that n bytes past i_ are at hand, unless the text ends first.
    void more(std::size_t n) {
        while (t_.size() - i_ < n && readMore()) {
        }
    }

    // Drops what is before i_ and reads the next piece behind the rest;
    // false at the end of the text (or a read error, which the full reader
    // then reports).
    bool readMore() {
        if (!file_ || end_ || error_) return false;
        window_.erase(0, i_);
        i_ = 0;
        const std::size_t held = window_.size();
        // A piece at least as large as what is held: a record that keeps
        // being cut off is read again at most about twice over in all.
        const std::size_t piece = std::max(kPiece, held);
        window_.resize(held + piece);
        const std::size_t n = std::fread(window_.data() + held, 1, piece, file_);
        window_.resize(held + n);
        if (n < piece) {
            if (std::ferror(file_)) error_ = true;
            else end_ = true;
        }
        t_ = window_;
        return n > 0;
    }

    // Pieces of 256 KB: the window stays a small buffer in the heap
    // whatever the file's size (pieces of megabytes were mapped on their
    // own and raised the resident peak of a large load by several MB).
    static constexpr std::size_t kPiece = 256u << 10;
    static constexpr std::size_t kLookAhead = 256;

    std::FILE* file_ = nullptr;    // the text's source, or null when t_ is all of it
    std::string window_;           // what has been read from file_ and not yet taken in
    bool end_ = false;
    bool error_ = false;
    std::string_view t_;
    std::size_t i_ = 0;
    std::string key_;              // the member name just read
    std::string scratch_;          // a decoded text nobody keeps
    std::string buffer_;           // the free-form object being encoded
    std::vector<Open> open_;       // containers open in the current free-form value
};

}  // namespace

bool scanInventoryFile(std::string_view text, const ScannedRecordSink& take) {
    try {
        return Scanner(text).file(take);
    } catch (const std::exception&) {  // allocation failure: the full reader reports it
        return false;
    }
}

bool scanInventoryFileAt(const std::string& path, const ScannedRecordSink& take) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool whole = false;
    try {
        whole = Scanner(f).file(take);
    } catch (const std::exception&) {
        whole = false;
    }
    std::fclose(f);
    return whole;
}

namespace {

template <class Scan>
std::optional<std::vector<ScannedRecord>> collected(Scan scan) {
    std::vector<ScannedRecord> records;
    if (!scan([&records](ScannedRecord&& r) { records.push_back(std::move(r)); })) return std::nullopt;
    return records;
}

}  // namespace

std::optional<std::vector<ScannedRecord>> scanInventoryFile(std::string_view text) {
    return collected([&](const ScannedRecordSink& take) { return scanInventoryFile(text, take); });
}

std::optional<std::vector<ScannedRecord>> scanInventoryFileAt(const std::string& path) {
    return collected([&](const ScannedRecordSink& take) { return scanInventoryFileAt(path, take); });
}

}  // namespace tamrix

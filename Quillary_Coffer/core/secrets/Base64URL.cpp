/*
 * Decodes base64url text in three steps: it rewrites the text as padded standard base64, checks
 * where the padding stands, and turns each group of four characters into three bytes. Padding is
 * decoded as zero bits, and the surplus bytes are cut off at the end.
 */
#include "core/secrets/Base64URL.h"

namespace {

int sextet(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// "=" may only end the text, once or twice.
int paddingOf(const std::string& padded) {
    size_t count = 0;
    while (count < padded.size() && padded[padded.size() - 1 - count] == '=')
        ++count;
    const size_t first = padded.find('=');
    if (count == 0)
        return first == std::string::npos ? 0 : -1;
    // In "A=B=" the trailing run is one long but the first "=" stands at 1, not 3, so the text is
    // refused.
    if (count > 2 || first != padded.size() - count)
        return -1;
    return static_cast<int>(count);
}

}  // namespace

std::optional<std::string> decodeBase64URL(std::string_view text) {
    std::string padded;
    padded.reserve(text.size() + 3);
    for (char c : text)
        padded.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
    // A length of 4n+1 would need three "=", which paddingOf refuses.
    while (padded.size() % 4 != 0)
        padded.push_back('=');
    const int padding = paddingOf(padded);
    if (padding < 0)
        return std::nullopt;

    std::string out;
    out.reserve(padded.size() / 4 * 3);
    for (size_t i = 0; i < padded.size(); i += 4) {
        unsigned quartet = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = padded[i + k];
            const int value = c == '=' ? 0 : sextet(c);
            if (value < 0)
                return std::nullopt;
            // "TWFu" gives 19, 22, 5 and 46, which join into the 24 bits of "Man".
            quartet = (quartet << 6) | static_cast<unsigned>(value);
        }
        out.push_back(static_cast<char>((quartet >> 16) & 0xFF));
        out.push_back(static_cast<char>((quartet >> 8) & 0xFF));
        out.push_back(static_cast<char>(quartet & 0xFF));
    }
    // "TQ" was padded to "TQ==" and decoded to "M" and two zero bytes; dropping two leaves "M".
    out.resize(out.size() - static_cast<size_t>(padding));
    return out;
}

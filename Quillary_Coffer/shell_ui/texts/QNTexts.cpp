/*
 * Looks texts up through a single function and fills their placeholders. Both constructors reduce
 * their source to that lookup, and each format() overload fetches the pattern with text() and
 * hands it to the free functions, which end in one left-to-right scan in qnFillPlaceholders().
 */
#include "shell_ui/texts/QNTexts.h"

#include <array>
#include <string_view>

#include "core/config/QNBundle.h"

QNTexts::QNTexts(Lookup lookup) : lookup_(std::move(lookup)) {}

// The lookup holds its own share of the bundle, which keeps it alive as long as this object or a
// copy of it.
QNTexts::QNTexts(std::shared_ptr<const QNBundle> bundle)
    : lookup_([bundle = std::move(bundle)](const std::string& key) {
          return bundle->localizedString(key);
      }) {}

const QNTexts& QNTexts::main() {
    static const QNTexts texts(std::shared_ptr<const QNBundle>(QNBundle::main()));
    return texts;
}

std::string QNTexts::text(const std::string& key) const {
    return lookup_(key);
}

std::string QNTexts::format(const std::string& key, const std::string& argument) const {
    return qnFillPlaceholder(text(key), argument);
}

// The number becomes plain decimal digits first, so the kind of placeholder does not matter: "%@"
// takes it as well as "%d".
std::string QNTexts::format(const std::string& key, int64_t argument) const {
    return qnFillPlaceholder(text(key), std::to_string(argument));
}

std::string QNTexts::format(const std::string& key,
                            const std::vector<std::string>& arguments) const {
    return qnFillPlaceholders(text(key), arguments);
}

namespace {

// The placeholders a table may use, longest first so "%lld" is not read as "%l".
constexpr std::array<std::string_view, 6> kPlaceholders{"%lld", "%ld", "%@", "%d", "%i", "%s"};

}  // namespace

std::string qnFillPlaceholder(const std::string& pattern, const std::string& argument) {
    return qnFillPlaceholders(pattern, {argument});
}

std::string qnFillPlaceholders(const std::string& pattern,
                               const std::vector<std::string>& arguments) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < pattern.size();) {
        const std::string_view rest(pattern.data() + i, pattern.size() - i);
        // Tested before the placeholders and even when the arguments have run out: "%d%% of %d"
        // with only "5" gives "5% of %d".
        if (rest.starts_with("%%")) {
            out += '%';
            i += 2;
            continue;
        }
        bool filled = false;
        if (pattern[i] == '%' && next < arguments.size()) {
            for (const auto placeholder : kPlaceholders) {
                if (rest.starts_with(placeholder)) {
                    // The argument goes straight to the output and the scan moves on in the
                    // pattern, so a "%@" inside an argument stays literal.
                    out += arguments[next++];
                    i += placeholder.size();
                    filled = true;
                    break;
                }
            }
        }
        // Ordinary characters, a lone '%' and placeholders without an argument are copied one
        // character at a time, which also moves the scan forward.
        if (!filled)
            out += pattern[i++];
    }
    return out;
}

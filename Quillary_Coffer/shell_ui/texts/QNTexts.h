#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QNBundle;

// The texts the agent shows, looked up by key in a string table. A key the
// table lacks shows as the key itself.
//
// Format keys hold one placeholder: "%@" for a text, "%d" (also "%ld",
// "%lld", "%i") for an integer; "%%" is a percent sign. Filling never reads
// more arguments than it is given, whatever the table says: a text with no
// placeholder is shown as it is, and further placeholders stay as written.
//
// Thread safety: immutable; every member may be called from any thread.
class QNTexts {
  public:
    using Lookup = std::function<std::string(const std::string& key)>;

    explicit QNTexts(Lookup lookup);
    explicit QNTexts(std::shared_ptr<const QNBundle> bundle);

    // The texts of the agent's own bundle (QNBundle::main()).
    static const QNTexts& main();

    std::string text(const std::string& key) const;
    std::string format(const std::string& key, const std::string& argument) const;
    std::string format(const std::string& key, int64_t argument) const;
    // Fills the placeholders in order, one argument each.
    std::string format(const std::string& key, const std::vector<std::string>& arguments) const;

  private:
    Lookup lookup_;
};

// Puts `argument` in place of the first placeholder of `pattern`.
std::string qnFillPlaceholder(const std::string& pattern, const std::string& argument);
// Puts the arguments in place of the placeholders of `pattern`, in order;
// placeholders beyond the arguments stay as written and an argument is never
// read as a pattern.
std::string qnFillPlaceholders(const std::string& pattern,
                               const std::vector<std::string>& arguments);

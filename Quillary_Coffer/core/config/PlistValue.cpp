/*
 * Converts between PlistValue trees and libplist node trees by walking them recursively. Reading
 * goes from bytes through libplist to fromNode, which copies the contents out; writing goes
 * through NodeBuilder to a node tree that libplist prints as XML. The two directions treat trouble
 * differently: reading leaves out an item of an unsupported kind and keeps the rest, while writing
 * gives up the whole document when one value cannot be carried. A null Node is the sign of that
 * failure and passes up through every enclosing container.
 */
#include "core/config/PlistValue.h"

#include <glib.h>
#include <plist/plist.h>

#include <cmath>
#include <limits>
#include <memory>

namespace qn::plist {
namespace {

// Property-list dates count from 2001-01-01T00:00:00Z.
constexpr int64_t kReferenceDate = 978307200;

// plist_free releases a node with all its children, so a Node may own a root or a child not yet
// attached, but not a child that already has a parent.
struct NodeDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// Also rejects a zero byte, which matters because the text is handed on as a C string and would be
// cut short there.
bool isXmlText(const std::string& text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return false;
    // The bytes must be unsigned: as signed char, the bytes of a non-ASCII letter would be
    // negative and fail the test below.
    for (unsigned char c : text) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

std::optional<PlistValue> fromNode(plist_t node);

std::optional<PlistValue> fromDict(plist_t node) {
    PlistValue::Dictionary dict;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    while (it != nullptr) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        // A null item marks the end of the dictionary; the key and the iterator are heap memory
        // that the caller has to free.
        if (item == nullptr) {
            free(key);
            break;
        }
        auto value = fromNode(item);
        if (key != nullptr && value)
            dict.insert_or_assign(key, std::move(*value));
        free(key);
    }
    free(it);
    return PlistValue(std::move(dict));
}

std::optional<PlistValue> fromNode(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t v = 0;
            plist_get_bool_val(node, &v);
            return PlistValue(v != 0);
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            // The 64 bits are kept and read as signed, so 2^64-1 becomes -1; NodeBuilder casts the
            // other way.
            return PlistValue(static_cast<int64_t>(v));
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            return PlistValue(v);
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* s = plist_get_string_ptr(node, &length);
            return PlistValue(std::string(s != nullptr ? s : "", s != nullptr ? length : 0));
        }
        case PLIST_DATE: {
            int32_t sec = 0;
            int32_t usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // Shifts from the 2001 epoch to the Unix one: a stored 0 becomes 978307200 seconds.
            // NodeBuilder subtracts the same constant.
            const auto t =
                std::chrono::seconds(kReferenceDate + sec) + std::chrono::microseconds(usec);
            return PlistValue(TimePoint(std::chrono::duration_cast<TimePoint::duration>(t)));
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* p = plist_get_data_ptr(node, &length);
            PlistValue::Data data;
            if (p != nullptr)
                data.bytes.assign(p, p + length);
            return PlistValue(std::move(data));
        }
        case PLIST_ARRAY: {
            PlistValue::Array array;
            const uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) {
                // A skipped element leaves no gap, so the ones after it move to lower indexes.
                if (auto v = fromNode(plist_array_get_item(node, i)))
                    array.push_back(std::move(*v));
            }
            return PlistValue(std::move(array));
        }
        case PLIST_DICT:
            return fromDict(node);
        default:
            return std::nullopt;
    }
}

Node toNode(const PlistValue& value);

struct NodeBuilder {
    Node operator()(bool v) const { return Node(plist_new_bool(v ? 1 : 0)); }
    Node operator()(int64_t v) const { return Node(plist_new_uint(static_cast<uint64_t>(v))); }
    Node operator()(double v) const { return std::isfinite(v) ? Node(plist_new_real(v)) : Node(); }
    Node operator()(const std::string& v) const {
        return isXmlText(v) ? Node(plist_new_string(v.c_str())) : Node();
    }
    Node operator()(TimePoint t) const {
        using namespace std::chrono;
        const auto micros = duration_cast<microseconds>(t.time_since_epoch()).count();
        // Division rounds toward zero, so a time before 1970 with a fraction is moved one second
        // down to keep the microseconds from 0 to 999999. For -1500000 this gives -2 seconds and
        // 500000 microseconds.
        const int64_t secs = micros / 1'000'000 - (micros % 1'000'000 < 0 ? 1 : 0);
        const int64_t usec = micros - secs * 1'000'000;
        const int64_t relative = secs - kReferenceDate;
        // libplist takes the seconds as a signed 32-bit number, about 68 years either side of
        // 2001; the cast of a later or earlier time would yield a wrong date.
        if (relative < std::numeric_limits<int32_t>::min() ||
            relative > std::numeric_limits<int32_t>::max())
            return Node();
        return Node(plist_new_date(static_cast<int32_t>(relative), static_cast<int32_t>(usec)));
    }
    Node operator()(const PlistValue::Data& v) const {
        return Node(plist_new_data(reinterpret_cast<const char*>(v.bytes.data()), v.bytes.size()));
    }
    Node operator()(const PlistValue::Array& array) const {
        Node node(plist_new_array());
        for (const auto& item : array) {
            Node child = toNode(item);
            if (!child)
                return Node();
            // The parent takes ownership of the child, hence release(); on an early return the
            // half-built parent frees the children attached so far.
            plist_array_append_item(node.get(), child.release());
        }
        return node;
    }
    Node operator()(const PlistValue::Dictionary& dict) const {
        Node node(plist_new_dict());
        for (const auto& [key, item] : dict) {
            Node child = toNode(item);
            // Keys are passed as C strings too and must meet the same rule as text values.
            if (!child || !isXmlText(key))
                return Node();
            plist_dict_set_item(node.get(), key.c_str(), child.release());
        }
        return node;
    }
};

Node toNode(const PlistValue& value) {
    return value.visit(NodeBuilder{});
}

}  // namespace

std::optional<PlistValue> parse(std::string_view bytes) {
    // The length parameter is 32 bits wide, so a larger input would be cut by the cast.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (root == nullptr)
        return std::nullopt;
    // The result shares no memory with the nodes, so the tree can be freed on return.
    Node owner(root);
    return fromNode(root);
}

std::optional<std::string> toXml(const PlistValue& value) {
    Node node = toNode(value);
    if (!node)
        return std::nullopt;
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node.get(), &xml, &length);
    if (xml == nullptr)
        return std::nullopt;
    std::string out(xml, length);
    plist_to_xml_free(xml);
    return out;
}

}  // namespace qn::plist

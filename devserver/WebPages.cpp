/*
 * Assembles each HTML page as one string from literals around a shared frame with inline styles,
 * so a page needs no second request for a stylesheet. Only the sign-in form takes variable text,
 * and it escapes that text before handing it to the frame, which inserts what it gets unchanged.
 */
#include "WebPages.h"

namespace qn::devserver::pages {
namespace {

// Replaces the characters in one pass over the input, so the ampersand that begins a replacement
// is not itself escaped again. The text "a<b" grows from 3 characters to 6. Single quotes pass
// through unchanged, so the result suits element text and double-quoted attributes, not
// single-quoted ones.
std::string escapedHtml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// With border-box sizing the 24rem include the padding: 384 pixels at the usual 16-pixel root
// size, which stays below the 500-point login window. The inputs need border-box as well, or their
// padding and border would push them past the full width of the column.
constexpr const char* kStyle =
    "body{margin:0;background:#f3f4f6;color:#1f2328;font:16px/1.45 sans-serif}"
    "main{box-sizing:border-box;max-width:24rem;margin:2.5rem auto;padding:1.75rem 2rem;"
    "background:#fff;border-radius:8px;box-shadow:0 1px 4px rgba(0,0,0,.15)}"
    "h1{margin:0 0 1.25rem;font-size:1.4rem}"
    "label{display:block;margin:0 0 1rem;font-weight:600;font-size:.95rem}"
    "input{display:block;box-sizing:border-box;width:100%;margin-top:.35rem;padding:.5rem .6rem;"
    "font:inherit;font-weight:400;border:1px solid #b6bcc6;border-radius:4px}"
    "button{display:block;width:100%;margin-top:1.5rem;padding:.6rem;font:inherit;"
    "font-weight:600;color:#fff;background:#2563c9;border:0;border-radius:4px;cursor:pointer}"
    "#error{margin:0 0 1rem;padding:.5rem .75rem;color:#8a1020;background:#fdecee;"
    "border-radius:4px}"
    "p.note{margin:1.25rem 0 0;color:#57606a;font-size:.85rem}";

// Inserts `title` and `body` as markup, so a caller must escape variable text first. The title
// appears twice, in the head and as the heading.
std::string page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
           title + "</title><style>" + kStyle + "</style></head><body><main><h1>" + title +
           "</h1>" + body + "</main></body></html>";
}

}  // namespace

std::string signInForm(const std::string& error) {
    // The action path and the field names "username" and "password" are what the sign-in routes
    // look for, so a change here needs the same change there. With an empty `error` the paragraph
    // is left out altogether, as its padding and background would otherwise show as an empty box.
    return page("Sign in to Coffer",
                (error.empty() ? std::string() : "<p id=\"error\">" + escapedHtml(error) + "</p>") +
                    "<form id=\"sign-in\" method=\"post\" action=\"/account/sign-in\">"
                    "<label for=\"username\">User name<input id=\"username\" name=\"username\" "
                    "autocomplete=\"username\" autocapitalize=\"none\" required></label>"
                    "<label for=\"password\">Password<input id=\"password\" name=\"password\" "
                    "type=\"password\" autocomplete=\"current-password\" required></label>"
                    "<button id=\"sign-in-button\" type=\"submit\">Sign in</button></form>"
                    "<p class=\"note\">The local Coffer back end for tests and first runs.</p>");
}

std::string accountPage() {
    return page(
        "Your Coffer account",
        "<p>This is the local Coffer back end (coffer-devserver), made for tests and first "
        "runs. It keeps no account settings of its own.</p>"
        "<p>Users are made on the command line with <code>coffer-devserver --data DIR "
        "create-user NAME --password TEXT</code>; <code>--storage-limit BYTES</code> sets a "
        "user's storage limit.</p>"
        "<p><a href=\"/agreement\">The agreement</a></p>");
}

std::string agreementPage() {
    return page("Quillary Coffer agreement",
                "<p>This local back end stands in for the Coffer service's agreement page.</p>"
                "<p>Quillary Coffer keeps one folder on this computer in step with your "
                "documents in Coffer. Accepting the agreement in the agent is recorded on this "
                "computer only; this test back end stores nothing about it.</p>");
}

}  // namespace qn::devserver::pages

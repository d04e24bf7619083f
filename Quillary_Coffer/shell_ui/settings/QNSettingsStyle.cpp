/*
 * Provides the style sheet, the status dot and the builders from which the settings cards are
 * assembled. The builders attach CSS class names that take their look from the sheet, so a renamed
 * class must change in both places, and installStyle has to run for the look to apply. The
 * builders return managed widgets: the container they are packed into takes ownership, so a
 * returned pointer must be packed and not deleted.
 */
#include "shell_ui/settings/QNSettingsStyle.h"

namespace qn::settings_ui {
namespace {

// The accent is the agent's own mint green; text on it is black.
constexpr const char* kStyleSheet = R"css(
.qn-settings-view { background-color: @theme_bg_color; }
.qn-settings-title { font-size: 19px; font-weight: bold; color: alpha(@theme_fg_color, 0.8); }
.qn-section-title { font-size: 12px; font-weight: bold; color: alpha(@theme_fg_color, 0.55);
                    margin-left: 2px; }
.qn-card { background-color: @theme_base_color; border-radius: 10px;
           border: 1px solid alpha(black, 0.08); }
.qn-text { font-size: 13px; }
.qn-secondary { color: alpha(@theme_fg_color, 0.6); }
.qn-small { font-size: 11px; }
.qn-error { color: #d23c32; }
button.qn-button, button.qn-button-active {
    font-size: 11px; min-height: 24px; padding: 0 4px; border-radius: 5px;
    background-image: none; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none;
}
button.qn-button { font-weight: 500; background-color: @theme_base_color;
                   border: 1px solid alpha(gray, 0.3); color: @theme_fg_color; }
button.qn-button:hover { background-color: shade(@theme_base_color, 0.95); }
button.qn-button-active { font-weight: bold; background-color: #46d69b; border: 1px solid #46d69b;
                          color: black; }
button.qn-button-active:hover { background-color: #3cc78d; }
button.qn-button:disabled, button.qn-button-active:disabled { opacity: 0.5; }
button.qn-button:disabled label, button.qn-button-active:disabled label { color: inherit; }
)css";

// Only selects the colour for the drawing that follows; the path and the fill are the caller's.
// Components run from 0 to 1, and faint is the one case with an alpha.
void setDotColour(const Cairo::RefPtr<Cairo::Context>& cr, QNStatusDot dot) {
    switch (dot) {
        case QNStatusDot::faint:
            cr->set_source_rgba(0.5, 0.5, 0.5, 0.3);
            return;
        case QNStatusDot::green:
            cr->set_source_rgb(0.2, 0.7, 0.42);
            return;
        case QNStatusDot::orange:
            cr->set_source_rgb(0.95, 0.6, 0.15);
            return;
        case QNStatusDot::blue:
            cr->set_source_rgb(0.23, 0.48, 0.85);
            return;
        case QNStatusDot::red:
            cr->set_source_rgb(0.85, 0.25, 0.22);
            return;
    }
}

}  // namespace

void installStyle() {
    // Without this flag each new settings view would add another provider to the screen. It is a
    // plain bool because calls stay on the main queue.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(kStyleSheet);
    // Application priority puts these rules above the desktop theme but below the user's own CSS.
    // The screen keeps its own reference to the provider, so the local one may go.
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

StatusDot::StatusDot() {
    // A size request is a minimum; the centred alignment keeps a taller row from stretching the
    // dot's area.
    set_size_request(10, 10);
    set_valign(Gtk::ALIGN_CENTER);
}

void StatusDot::set(QNStatusDot dot) {
    // Refreshes set the dot again and again, so an unchanged colour costs no redraw. A new dot
    // already holds faint, and its first draw reads that value.
    if (dot_ == dot)
        return;
    dot_ = dot;
    queue_draw();
}

bool StatusDot::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double width = get_allocated_width();
    const double height = get_allocated_height();
    // The centre follows the allocated size while the radius stays 5, which just fits the
    // requested 10 x 10: the centre is then (5, 5). In an area 30 wide it would move to x = 15
    // with the circle no larger.
    cr->arc(width / 2, height / 2, 5, 0, 2 * G_PI);
    setDotColour(cr, dot_);
    cr->fill();
    return true;
}

Gtk::Label* makeLabel(const std::string& text, std::initializer_list<const char*> classes) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    // Zero puts the text at the left edge of whatever width the label gets; callers that want it
    // centred override this afterwards.
    label->set_xalign(0);
    for (const char* name : classes)
        label->get_style_context()->add_class(name);
    return label;
}

Gtk::Box* makeBox(Gtk::Orientation orientation, int spacing) {
    return Gtk::make_managed<Gtk::Box>(orientation, spacing);
}

Gtk::Button* makeStyledButton(int width, bool prominent) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    // This is a minimum, so a label that needs more room still widens the button.
    button->set_size_request(width, 26);
    button->set_valign(Gtk::ALIGN_CENTER);
    // A click leaves the keyboard focus where it was; the button can still be reached with the Tab
    // key.
    button->set_focus_on_click(false);
    setProminent(*button, prominent);
    return button;
}

void setProminent(Gtk::Button& button, bool prominent) {
    auto style = button.get_style_context();
    // The other look is removed first so that a button carries exactly one of the two classes. On
    // a new button there is nothing to remove, which does no harm, and repeating the same call
    // changes nothing.
    style->remove_class(prominent ? "qn-button" : "qn-button-active");
    style->add_class(prominent ? "qn-button-active" : "qn-button");
}

Gtk::Box* makeCard(Gtk::Widget& content) {
    auto* card = makeBox(Gtk::ORIENTATION_VERTICAL, 0);
    card->get_style_context()->add_class("qn-card");
    // The inner spacing is made of margins on the content itself, so margins the caller set on it
    // earlier are overwritten. Content 300 wide needs 332 inside the card's border.
    content.set_margin_start(16);
    content.set_margin_end(16);
    content.set_margin_top(16);
    content.set_margin_bottom(16);
    card->pack_start(content, Gtk::PACK_EXPAND_WIDGET);
    return card;
}

Gtk::Box* makeSection(const std::string& title, Gtk::Widget& content) {
    auto* section = makeBox(Gtk::ORIENTATION_VERTICAL, 6);
    section->pack_start(*makeLabel(title, {"qn-section-title"}), Gtk::PACK_SHRINK);
    section->pack_start(*makeCard(content), Gtk::PACK_SHRINK);
    return section;
}

Gtk::Widget* makeSpacer() {
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    // The empty box claims the leftover width, which pushes whatever is packed after it to the
    // right end of the row.
    spacer->set_hexpand(true);
    return spacer;
}

}  // namespace qn::settings_ui

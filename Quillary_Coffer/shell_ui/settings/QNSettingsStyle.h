#pragma once

// The settings window's look: one style sheet and the small widgets the
// cards are made of. gtkmm inside: include only from the window's .cpp files.
//
// Thread safety: main queue only; GTK initialised on a display.

#include <gtkmm.h>

#include <string>

#include "shell_ui/settings/QNSettingsStatus.h"

namespace qn::settings_ui {

// Installs the style sheet on the default screen (once per process).
void installStyle();

// A 10 x 10 circle in the colour of `dot`.
class StatusDot : public Gtk::DrawingArea {
  public:
    StatusDot();
    void set(QNStatusDot dot);

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    QNStatusDot dot_ = QNStatusDot::faint;
};

// A label with the given style classes.
Gtk::Label* makeLabel(const std::string& text, std::initializer_list<const char*> classes);
// A horizontal or vertical box with the spacing, no children yet.
Gtk::Box* makeBox(Gtk::Orientation orientation, int spacing);
// A button of fixed width and 26 high: "qn-button" (plain) or, when
// `prominent`, "qn-button-active" (the accent colour).
Gtk::Button* makeStyledButton(int width, bool prominent);
// Sets the button's plain or accent look.
void setProminent(Gtk::Button& button, bool prominent);
// A card: the content in a rounded box on the view's base colour.
Gtk::Box* makeCard(Gtk::Widget& content);
// A section: its title above its card.
Gtk::Box* makeSection(const std::string& title, Gtk::Widget& content);
// Something that takes the free width of a row.
Gtk::Widget* makeSpacer();

}  // namespace qn::settings_ui

// The sync folder's icon: our artwork rendered aspect-fit into a 512 x 512
// PNG in the agent's data folder, set as the folder's "metadata::custom-icon"
// (the file managers' custom folder icon, kept by GIO's metadata service).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cmath>
#include <system_error>

#include "platform/MainQueue.h"
#include "platform/Tasks.h"
#include "shell_ui/folder/QNAspectFit.h"
#include "shell_ui/gtk/QNGtkShell.h"

namespace qn::gtk {
namespace {

constexpr int kSide = 512;
namespace fs = std::filesystem;

// Absent when the image cannot be read or the bitmap not made.
std::optional<fs::path> render(const fs::path& image, const fs::path& dataFolder) {
    // A null result covers a missing file as well as an unreadable format; the error detail is not
    // asked for.
    GdkPixbuf* source = gdk_pixbuf_new_from_file(image.c_str(), nullptr);
    if (!source)
        return std::nullopt;
    // A 1024 x 512 image gets scale 0.5 and is drawn 512 x 256 at x 0, y 128, which leaves 128
    // empty rows above and below.
    const QNAspectFit fit =
        qnAspectFit(gdk_pixbuf_get_width(source), gdk_pixbuf_get_height(source), kSide);
    GdkPixbuf* canvas = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kSide, kSide);
    if (!canvas) {
        g_object_unref(source);
        return std::nullopt;
    }
    // A new pixbuf's memory is not initialised, so without this fill the margins around the
    // artwork would hold random pixels instead of transparent ones.
    gdk_pixbuf_fill(canvas, 0x00000000);
    // The target rectangle takes whole pixels while offset and scale stay fractional. For a 300 x
    // 100 image, y and height are both about 170.67: the rectangle starts at row 170 and is 171
    // rows high.
    gdk_pixbuf_composite(
        source, canvas, static_cast<int>(std::floor(fit.x)), static_cast<int>(std::floor(fit.y)),
        static_cast<int>(std::lround(fit.width)), static_cast<int>(std::lround(fit.height)), fit.x,
        fit.y, fit.scale, fit.scale, GDK_INTERP_BILINEAR, 255);
    g_object_unref(source);
    // A failure here needs no handling of its own: without the folder the save below fails too,
    // and the result is absent.
    std::error_code ignored;
    fs::create_directories(dataFolder, ignored);
    const fs::path png = dataFolder / "folderIcon.png";
    const bool saved = gdk_pixbuf_save(canvas, png.c_str(), "png", nullptr, nullptr);
    g_object_unref(canvas);
    if (!saved)
        return std::nullopt;
    return png;
}

// Only a failure fills in the outcome; success returns it as default-constructed. The attribute
// stores the PNG's URI and not its pixels, so the file has to stay where it is for the icon to
// keep showing.
QNFolderIconOutcome setCustomIcon(const fs::path& folder, const fs::path& png) {
    GFile* target = g_file_new_for_path(folder.c_str());
    GFile* icon = g_file_new_for_path(png.c_str());
    gchar* uri = g_file_get_uri(icon);
    GError* error = nullptr;
    const bool set = g_file_set_attribute_string(target, "metadata::custom-icon", uri,
                                                 G_FILE_QUERY_INFO_NONE, nullptr, &error);
    g_free(uri);
    g_object_unref(icon);
    g_object_unref(target);
    QNFolderIconOutcome outcome;
    if (!set) {
        // Without GIO's metadata service (gvfs) no folder keeps a custom icon.
        const bool unsupported = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
        outcome.kind = unsupported ? QNFolderIconOutcome::Kind::unsupported
                                   : QNFolderIconOutcome::Kind::failed;
        outcome.reason = error != nullptr ? error->message : "unknown error";
    }
    g_clear_error(&error);
    return outcome;
}

class GioFolderIcon final : public QNFolderIconApplier {
  public:
    GioFolderIcon(fs::path image, fs::path dataFolder)
        : image_(std::move(image)), dataFolder_(std::move(dataFolder)) {}

    // The task captures copies and not `this`, so it does not depend on the applier staying alive.
    // `done` runs on the main queue, and only when rendering succeeded: a caller must not wait for
    // it.
    void apply(const fs::path& folder, std::function<void(QNFolderIconOutcome)> done) override {
        qn::startTask(
            [image = image_, data = dataFolder_, folder, done = std::move(done)](std::stop_token) {
                const auto png = render(image, data);
                if (!png)
                    return;  // no artwork: no icon, nothing to say
                QNFolderIconOutcome outcome = setCustomIcon(folder, *png);
                qn::MainQueue::post([done, outcome] { done(outcome); });
            });
    }

  private:
    fs::path image_;
    fs::path dataFolder_;
};

}  // namespace

std::shared_ptr<QNFolderIconApplier> makeFolderIconApplier(fs::path image, fs::path dataFolder) {
    return std::make_shared<GioFolderIcon>(std::move(image), std::move(dataFolder));
}

}  // namespace qn::gtk

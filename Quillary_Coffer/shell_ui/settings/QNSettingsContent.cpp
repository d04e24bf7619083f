/*
 * Returns a factory that, for one presentation manager, gathers the services, adds the address
 * opener and builds the settings view with a text resolver and a dismiss action.
 */
#include "shell_ui/settings/QNSettingsContent.h"

#include "shell_ui/settings/QNSettingsServices.h"
#include "shell_ui/settings/QNSettingsView.h"
#include "shell_ui/texts/QNTexts.h"

QNSettingsContentFactory qnSettingsContent(const QNTexts& texts, std::filesystem::path appIcon,
                                           std::function<void(const std::string& uri)> openURI) {
    return [&texts, appIcon = std::move(appIcon),
            openURI = std::move(openURI)](std::shared_ptr<PresentationManager> manager) {
        auto dependencies = QNSettingsServices::make();
        dependencies.openURI = openURI;
        auto resolve = [&texts](const QNSettingsText& text) {
            return texts.format(text.key, text.arguments);
        };
        // Held weakly so that the view does not keep its manager alive; the lock keeps it alive
        // during the call.
        auto dismiss = [weak = std::weak_ptr(manager)] {
            if (auto manager = weak.lock(); manager && manager->dismiss)
                manager->dismiss();
        };
        return qnMakeSettingsView(std::move(dependencies), resolve, appIcon, dismiss);
    };
}

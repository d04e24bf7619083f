/*
 * Builds the login settings from the app's configuration and its bundle. The hosts of the back end
 * and the token issuer are gathered first, because they stand in for whichever bundle list turns
 * out empty; the two lists fall back independently.
 */
#include "session/login/QNLoginConfiguration.h"

#include <glib.h>

#include "core/config/ConfigManagerProtocol.h"
#include "core/config/QNBundle.h"
#include "session/login/QNLoginAddress.h"

namespace {

// A missing key or a value that is not an array gives an empty list, which load() takes as "use
// the defaults". Empty texts are skipped because, used as a word to search for, "" would be
// contained in any record name.
std::vector<std::string> lowerTexts(const BundleProtocol& bundle, const char* key) {
    std::vector<std::string> texts;
    const auto value = bundle.objectForInfoDictionaryKey(key);
    const auto array = value ? value->asArray() : std::nullopt;
    if (!array)
        return texts;
    for (const auto& item : *array) {
        if (const auto text = item.asString(); text && !text->empty()) {
            gchar* folded = g_ascii_strdown(text->c_str(), -1);
            texts.emplace_back(folded);
            g_free(folded);
        }
    }
    return texts;
}

}  // namespace

QNLoginConfiguration QNLoginConfiguration::load(const BundleProtocol& bundle,
                                                const ConfigManagerProtocol& config) {
    QNLoginConfiguration configuration;
    configuration.backendURL = config.backendURL();
    // In production the stored key is not even asked for, so apiKey stays absent there.
    if (config.environment() != BuildEnvironment::prod) {
        if (auto key = config.apiKey(); key && !key->empty())
            configuration.apiKey = std::move(key);
    }
    std::vector<std::string> defaults;
    if (configuration.backendURL) {
        if (auto backendHost = qn::login_address::host(*configuration.backendURL))
            defaults.push_back(*backendHost);
    }
    // An issuer that is not an address has no host and adds nothing.
    if (auto issuerHost = qn::login_address::host(config.oidcIssuer()))
        defaults.push_back(*issuerHost);

    auto hosts = lowerTexts(bundle, trustedHostsKey);
    if (hosts.empty())
        hosts = defaults;
    configuration.trustedHosts.insert(hosts.begin(), hosts.end());
    configuration.websiteDataWords = lowerTexts(bundle, websiteDataWordsKey);
    if (configuration.websiteDataWords.empty())
        configuration.websiteDataWords = defaults;
    return configuration;
}

std::optional<std::string> QNLoginConfiguration::backendOrigin() const {
    return backendURL ? qn::login_address::origin(*backendURL) : std::nullopt;
}

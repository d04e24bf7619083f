// Which user the stored tokens belong to, and the preparation of the folder
// and the records when that is not the user they were kept for.
#include "core/logging/QNLogger.h"
#include "session/OffMainThen.h"
#include "session/QNAuthenticator.h"

std::optional<std::string> QNAuthenticator::userIdOf(const std::string& accessToken) const {
    const auto sub = deps_.utilities->claim(accessToken, "sub");
    if (!sub || !sub->is_string())
        return std::nullopt;
    return sub->get<std::string>();
}

bool QNAuthenticator::isChangeOfUser(const std::string& accessToken) const {
    const auto userId = userIdOf(accessToken);
    const auto previous = deps_.sharedConfig->stringForKey(lastUserIdKey);
    return userId && previous && *previous != *userId;
}

void QNAuthenticator::handleUserSwitchingCheck(const std::string& accessToken, bool atLogin,
                                               Admission then) {
    const auto userId = userIdOf(accessToken);
    if (!userId) {
        if (atLogin)
            QNLogger::warning("Could not extract User ID from token. Skipping user-switch check.");
        then(std::nullopt);
        return;
    }
    const auto previous = deps_.sharedConfig->stringForKey(lastUserIdKey);
    if (!previous || *previous == *userId) {
        if (atLogin)
            QNLogger::info("Same user logged in (or first login). Preserving existing files.");
        if (!previous)
            deps_.sharedConfig->set(qn::PlistValue(*userId), lastUserIdKey);
        then(std::nullopt);
        return;
    }
    QNLogger::warning("User switch detected! (Old: " + *previous + ", New: " + *userId +
                      "). Archiving old files.");
    if (preparingUserSwitch_) {
        // One preparation at a time: a second one would archive the same
        // folder while the first is moving it.
        then(QNAuthError::userSwitchFailed("a change of user is already being prepared"));
        return;
    }
    if (!deps_.userSwitch) {
        then(QNAuthError::userSwitchFailed("this agent cannot archive the previous user's files"));
        return;
    }
    // The new id is stored only once the folder and the records are ready:
    // until then the next start-up or sign-in sees the change and tries again.
    preparingUserSwitch_ = true;
    qn::offMainThen(
        [stopper = deps_.syncStopper, userSwitch = deps_.userSwitch] {
            if (stopper)
                stopper->stopAllOperations();
            return userSwitch->prepareForNewUser();
        },
        [self = shared_from_this(), userId = *userId,
         then = std::move(then)](const std::optional<std::string>& problem) {
            self->preparingUserSwitch_ = false;
            if (problem) {
                then(QNAuthError::userSwitchFailed(*problem));
                return;
            }
            self->deps_.sharedConfig->set(qn::PlistValue(userId), lastUserIdKey);
            then(std::nullopt);
        });
}

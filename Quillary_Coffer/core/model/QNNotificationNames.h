#pragma once

// Names of the agent's local notifications (qn::NotificationCenter). All are
// posted without an object, from whatever thread the poster runs on.
namespace QNNotificationName {

// The signed-in state changed, or the access token was refreshed. No payload.
inline constexpr const char* authStatusChanged = "com.qnsyncapp.authStatusChanged";
// The refresh token was rejected or is missing: the session is over. No payload.
inline constexpr const char* authSessionExpired = "QNAuthSessionExpired";
// The sync folder was created anew. No payload.
inline constexpr const char* cofferFolderRecreated = "com.qnsyncapp.cofferFolderRecreated";
// A name conflict met by a sync; the file record is under syncDidEncounterNameConflictRecordKey.
inline constexpr const char* syncDidEncounterNameConflict =
    "QNSyncManager.syncDidEncounterNameConflict";
inline constexpr const char* syncDidEncounterNameConflictRecordKey = "fileRecord";

}  // namespace QNNotificationName

/*
 * Gives the operations it overrides a default body, so that a test's subclass writes only the ones
 * its scenario reaches and an unexpected call shows up as an error carrying the operation's name.
 * Apart from checkStorageUsageAndNotify, the overrides all end in one private helper that throws,
 * so their arguments are not looked at and no result is made. The class adds no state of its own,
 * and calls may come in any order.
 */
#pragma once

#include "platform/QNError.h"
#include "service_client/QNAPIServiceProtocol.h"

namespace qn::testing {

// A service client for tests of its callers: every operation fails with
// QNError("StubAPIService", -1, <the operation's name>) until the test's
// subclass overrides it; checkStorageUsageAndNotify does nothing.
class StubAPIService : public QNAPIServiceProtocol {
  public:
    // No return statement is needed in an operation that has a result, because fail is declared
    // [[noreturn]]; the document, listing and path results below rely on the same thing.
    qn::TimePoint fetchServerTime() override { fail("fetchServerTime"); }
    void refreshToken() override { fail("refreshToken"); }
    void ensureSessionValid() override { fail("ensureSessionValid"); }
    void logout() override { fail("logout"); }

    // The default stop token is repeated in the overrides because C++ takes default arguments from
    // the static type of the call, so a test holding a StubAPIService can leave it out too. A stop
    // already requested makes no difference: the call still throws the QNError.
    CofferDocument getDocumentDetails(const std::string&, std::stop_token = {}) override {
        fail("getDocumentDetails");
    }
    void deleteDocument(const std::string&, std::stop_token = {}) override {
        fail("deleteDocument");
    }
    CofferDocument trashDocument(const std::string&, bool, std::stop_token = {}) override {
        fail("trashDocument");
    }
    CofferDocument renameDocument(const std::string&, const std::string&,
                                  std::stop_token = {}) override {
        fail("renameDocument");
    }
    CofferDocument moveDocument(const std::string&, const std::optional<std::string>&,
                                std::stop_token = {}) override {
        fail("moveDocument");
    }
    CofferDocument updateDocument(const std::string&, const std::string&, qn::TimePoint,
                                  const std::optional<std::string>&,
                                  std::stop_token = {}) override {
        fail("updateDocument");
    }
    CofferDocument createDocument(const std::string&, const std::string&, qn::TimePoint,
                                  const std::optional<std::string>&,
                                  std::stop_token = {}) override {
        fail("createDocument");
    }
    CofferDocument createProject(const std::string&, const std::optional<std::string>&,
                                 const std::optional<std::string>&, std::stop_token = {}) override {
        fail("createProject");
    }
    CofferDocument moveProject(const std::string&, const std::optional<std::string>&,
                               std::stop_token = {}) override {
        fail("moveProject");
    }
    CofferDocument trashProject(const std::string&, bool, std::stop_token = {}) override {
        fail("trashProject");
    }
    CofferDocument renameProject(const std::string&, const std::string&,
                                 std::stop_token = {}) override {
        fail("renameProject");
    }
    void deleteProject(const std::string&, std::stop_token = {}) override { fail("deleteProject"); }

    // Offset and limit are ignored, so even a limit of zero throws rather than giving an empty
    // page.
    QNListingPage fetchCofferDocuments(const std::string&, int64_t, int64_t,
                                       std::stop_token = {}) override {
        fail("fetchCofferDocuments");
    }
    QNListingPage fetchProjectContents(const std::string&, int64_t, int64_t,
                                       std::stop_token = {}) override {
        fail("fetchProjectContents");
    }
    QNListingPage fetchSubProjects(const std::string&, int64_t, int64_t,
                                   std::stop_token = {}) override {
        fail("fetchSubProjects");
    }
    QNListingPage fetchDocumentsInParent(const std::optional<std::string>&, int64_t, int64_t,
                                         std::stop_token = {}) override {
        fail("fetchDocumentsInParent");
    }

    QNStorageFigures fetchStorageUsage(std::stop_token = {}) override { fail("fetchStorageUsage"); }
    // Returns normally, so a caller under test gets past this call without an override.
    void checkStorageUsageAndNotify() override {}
    // Throws for every size, zero included, so a test whose caller checks for room first has to
    // override this to get a normal return.
    void checkStorageAvailability(int64_t, std::stop_token = {}) override {
        fail("checkStorageAvailability");
    }

    void uploadToPresignedURL(const std::filesystem::path&, const std::string&,
                              std::stop_token = {}) override {
        fail("uploadToPresignedURL");
    }
    std::filesystem::path downloadCofferDocument(const CofferDocument&,
                                                 std::stop_token = {}) override {
        fail("downloadCofferDocument");
    }
    std::filesystem::path downloadFile(const std::string&, const std::filesystem::path&) override {
        fail("downloadFile");
    }

  private:
    // Each override passes its own name by hand, and that text is what tells a test which call was
    // unexpected: logout() throws QNError("StubAPIService", -1, "logout"). Being private, it is
    // not available to subclasses, which throw their own errors.
    [[noreturn]] static void fail(const char* operation) {
        throw QNError("StubAPIService", -1, operation);
    }
};

}  // namespace qn::testing

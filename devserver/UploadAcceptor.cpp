/*
 * Moves an upload from pending to current in two independent steps. The worker thread takes item
 * and blob pairs from a queue and stores each blob's MD5 on its item; acceptDue(), on the caller's
 * thread, copies the pending fields over the current ones. `mutex_` guards only the queue, while
 * item changes are made under the database's lock.
 */
#include "UploadAcceptor.h"

#include <iostream>

#include "Crypto.h"
#include "Time.h"

namespace qn::devserver {

UploadAcceptor::UploadAcceptor(ItemStore& items, BlobStore& blobs, std::shared_ptr<Clock> clock)
    : items_(items),
      blobs_(blobs),
      clock_(std::move(clock)),
      worker_([this](std::stop_token stop) { run(stop); }) {}

UploadAcceptor::~UploadAcceptor() {
    // The body only signals; the join happens when `worker_` is destroyed, first of the members
    // because it is declared last, so the queue and mutex outlive the thread.
    worker_.request_stop();
    wake_.notify_all();
}

void UploadAcceptor::resumeUnfinished() {
    for (const auto& item : items_.awaitingHash())
        hashLater(item.id, *item.pendingBlob);
}

void UploadAcceptor::hashLater(const std::string& itemId, const std::string& pendingBlob) {
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(itemId, pendingBlob);
    }
    wake_.notify_one();
}

void UploadAcceptor::run(std::stop_token stop) {
    for (;;) {
        std::pair<std::string, std::string> job;
        {
            std::unique_lock lock(mutex_);
            // False only when a stop is requested and the queue is empty, so jobs already queued
            // are still hashed before the thread ends.
            if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); }))
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // An exception leaving the thread function would end the process, so a failed job is
        // logged and the loop goes on.
        try {
            if (auto md5 = crypto::md5OfFile(blobs_.pathOf(job.second))) {
                recordHash(job.first, job.second, *md5);
            }
        } catch (const std::exception& error) {
            std::cerr << "coffer-devserver: hashing an upload failed: " << error.what()
                      << std::endl;
        }
    }
}

void UploadAcceptor::recordHash(const std::string& itemId, const std::string& pendingBlob,
                                const std::string& md5) {
    auto lock = items_.db().lock();
    auto item = items_.find(itemId);
    // A newer upload or a deletion may have replaced this one meanwhile.
    if (!item || item->pendingBlob != pendingBlob)
        return;
    item->pendingMd5 = md5;
    items_.save(*item);
}

void UploadAcceptor::acceptDue() {
    std::vector<std::string> replaced;
    {
        auto lock = items_.db().lock();
        for (auto item : items_.dueForAcceptance(toMillis(clock_->now()))) {
            if (item.blob)
                replaced.push_back(*item.blob);
            item.blob = item.pendingBlob;
            item.objectKey = item.pendingKey;
            item.md5 = item.pendingMd5;
            item.fileSize = item.pendingSize.value_or(0);
            item.status = "UPLOADED";
            item.pendingBlob.reset();
            item.pendingKey.reset();
            item.pendingMd5.reset();
            item.pendingSize.reset();
            item.acceptAt.reset();
            items_.save(item);
        }
    }
    // Old files go only after the saved rows name the new content, and outside the lock, so file
    // deletion does not hold up the database.
    blobs_.remove(replaced);
}

}  // namespace qn::devserver

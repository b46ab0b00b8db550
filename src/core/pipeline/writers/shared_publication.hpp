#pragma once
// The lanes of one batch (destination_lanes.hpp) publishing together. Each lane publishes its own
// destination's files as a run with that one destination would (batch_publication.hpp), but the
// waits for the device that the lanes would each make are made once for all of them: where every
// lane has written what a flush is to make durable, one syncfs of a file system stands for each
// lane's own syncfs of it, and the lanes' publication notices are recorded in one call of the
// publish-intent callback (one commit of the caller's record) instead of one call each.
//
// A lane reaches a shared step only after its own work for that step, and waits there until every
// lane of the batch has reached a step too or has left (its copy ended, or it runs alone after the
// others); the last to arrive does the step for all. A file system is flushed through a descriptor
// opened before any lane started writing (as FileSystemFlush asks), so that its syncfs reports
// every write-back failure of every lane's writes on it; such a failure is each lane's whose files
// lie there, and told as one file's own by whichever lane's file it was. A file system whose
// syncfs leaves the device's cache unflushed (exFAT, FAT…) is still flushed by each lane itself.

#include "core/fs/filesystem_flush.hpp"
#include "core/pipeline/stream/stream_context.hpp"
#include "result.hpp"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace kelvarin::core::pipeline {

class SharedPublication {
public:
    // `lanes`: how many lanes take part; `filesystems`: the file systems of their destinations,
    // remembered (FileSystemFlush::add_filesystem) before any of them starts writing what this
    // publication makes durable (several batches of the lanes may share them).
    SharedPublication(std::size_t lanes, std::shared_ptr<const FileSystemFlush> filesystems);
    SharedPublication(const SharedPublication&) = delete;
    SharedPublication& operator=(const SharedPublication&) = delete;

    // What `mine` remembers, flushed as mine.flush() would, once every other lane's writes are
    // done as well: its file systems that the lanes share through one syncfs are flushed once.
    std::map<dev_t, AppError> flush(const FileSystemFlush& mine);

    // After the partials' flush: `mine`, the file systems whose failed flush one of the calling
    // lane's own files told as its own (batch_publication.cpp), joined with every other lane's.
    // Every lane asks after every partials' flush, failed or not, so that the lanes meet at the
    // same steps.
    std::set<dev_t> told(const std::set<dev_t>& mine);

    // `intents` (possibly none) recorded by `record` in one call with every other lane's; its
    // failure is the failure of each lane that had any. They are moved into that one call: a
    // notice per file of every lane, copied again, cost as much as making it.
    Result<void> record(std::vector<PublishIntent> intents, const PublishIntentCallback& record);

    // The calling lane reaches no further step.
    void leave();

private:
    struct Arrival {
        std::set<dev_t> devices;
        std::vector<PublishIntent>* intents = nullptr;   // its lane waits until the step is done
        const PublishIntentCallback* record = nullptr;
        const std::set<dev_t>* told = nullptr;
    };
    struct Round {
        std::vector<Arrival> arrivals;
        bool done = false;
        std::map<dev_t, std::optional<AppError>> flushed;
        std::optional<AppError> record_failure;
        std::set<dev_t> told;
        std::exception_ptr crash;
    };

    // Waits for the round `arrival` joins to be done (doing it when this lane is the last).
    std::shared_ptr<Round> arrive(Arrival arrival);
    void run(Round& round) const;

    const std::shared_ptr<const FileSystemFlush> filesystems_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t lanes_;
    std::shared_ptr<Round> current_ = std::make_shared<Round>();
};

}  // namespace kelvarin::core::pipeline

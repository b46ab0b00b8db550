#include "core/pipeline/stream/streaming_copy.hpp"

#include "core/encoding/hashing.hpp"
#include "core/pipeline/copy_plan.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/pipeline/stream/read_ahead.hpp"
#include "core/pipeline/writers/target_writer.hpp"
#include "core/pipeline/stream/writer_crew.hpp"
#include "platform/syscalls.hpp"
#include "platform/files/uncached_io.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <system_error>
#include <thread>

namespace kelvarin::core::pipeline {

using platform::sys;

namespace {

constexpr std::uint64_t kUncachedDropBytes = 8 * 1024 * 1024;
// The largest file written by the reading thread itself (see copy_streaming). Above it, two
// destinations written at once by their own threads finish sooner than one after the other.
constexpr std::uint64_t kWriteHereBytes = 256 * 1024;
static_assert(kWriteHereBytes <= kStreamChunkBytes * kWriterQueueChunks, "a file written in place fits its queues");

std::uint64_t bytes_in(const std::vector<Chunk>& chunks)
{
    std::uint64_t bytes = 0;
    for (const auto& chunk : chunks)
        bytes += chunk->size();
    return bytes;
}

std::optional<WriteFail> run_writer(const WriteTarget& target, std::uint64_t expected_size,
                                    std::optional<FileTime> modified, ChunkReceiver receiver,
                                    const StreamContext& context)
{
    if (target.exclusive)
        return write_target_exclusive(target.root, target.root / target.relative, *target.destination, expected_size,
                                      modified, std::move(receiver), context);
    return write_target_atomic(target.root, target.relative, *target.destination, expected_size, modified,
                               std::move(receiver), context, target.staged);
}

struct Writer {
    std::shared_ptr<ChunkChannel> channel;
    std::shared_ptr<WriterCrew::Job> job;
    std::optional<WriteFail> failure;
    bool crashed = false;
    bool open = true;   // the writer still takes chunks
};

// Hashes the chunks on a thread of its own, so the next read overlaps the hashing of the last one.
// Every chunk is handed over in read order; the digest is ready once `finish` returns. A file of
// one chunk has nothing to overlap: `threaded` false hashes on the reader's thread and saves the
// thread's start.
class HashStage {
public:
    explicit HashStage(bool threaded) : channel_(std::make_shared<ChunkChannel>(kWriterQueueChunks))
    {
        if (!threaded)
            return;
        try {
            thread_ = std::thread([this] {
                while (auto chunk = channel_->receive())
                    hash_.update(std::span<const std::byte>(chunk->data(), chunk->size()));
            });
        } catch (const std::system_error&) {
            // No thread to spare: the reader hashes each chunk itself, as it reads.
        }
    }
    HashStage(const HashStage&) = delete;
    HashStage& operator=(const HashStage&) = delete;
    ~HashStage() { finish(); }

    void add(const Chunk& chunk)
    {
        if (thread_.joinable())
            channel_->send(chunk);
        else
            hash_.update(std::span<const std::byte>(chunk->data(), chunk->size()));
    }

    std::uint64_t finish()
    {
        if (thread_.joinable()) {
            channel_->close_sending();
            thread_.join();
        }
        return hash_.digest();
    }

private:
    std::shared_ptr<ChunkChannel> channel_;
    Xxh64Stream hash_;
    std::thread thread_;
};

// The intents of the targets this file publishes itself; a staged target is announced later, with
// the rest of its run.
std::vector<PublishIntent> build_intents(const std::vector<WriteTarget>& targets, std::uint64_t size,
                                         std::uint64_t digest, const std::string& source)
{
    std::vector<PublishIntent> intents;
    for (const auto& target : targets) {
        if (!target.staged)
            intents.push_back({target.root, dest_rel_text(target.relative), size, digest, source});
    }
    return intents;
}

void decide_gate(PublicationGate& gate, const StreamContext& context, const std::vector<WriteTarget>& targets,
                 std::uint64_t expected_size, std::uint64_t total, std::uint64_t digest)
{
    std::optional<std::string> blocked;
    if (total != expected_size) {
        blocked = fmt::format("传输发布记录保存失败：{}", "来源字节数变化，停止发布");
    } else {
        auto intents = build_intents(targets, expected_size, digest, context.source);
        if (!intents.empty()) {
            auto recorded = (*context.publish_intent)(intents);
            if (recorded.is_error())
                blocked = fmt::format("传输发布记录保存失败：{}", recorded.error().message());
        }
    }
    std::lock_guard lock(gate.mutex);
    gate.blocked = std::move(blocked);
}

}  // namespace

StreamResult copy_streaming(StreamSource source, std::uint64_t expected_size, std::optional<FileTime> modified,
                            const std::vector<WriteTarget>& targets, StreamContext context)
{
    HashStage hash(expected_size > kStreamChunkBytes);
    PublicationGate gate;
    if (context.publish_intent)
        gate.blocked = "传输发布记录尚未提交";
    context.gate = &gate;

    // A small file read whole ahead, every target of which only stages a partial, is written by
    // this thread itself, one target after the other, once its bytes are queued: its writes take
    // less time than handing them to writer threads and waiting for them to finish (a wake-up and a
    // switch each way, per file and destination). A target that publishes flushes the device and
    // keeps a thread of its own, so two destinations wait for their disks at once.
    const bool write_here = source.read_whole && bytes_in(source.read_before) <= kWriteHereBytes &&
                            std::all_of(targets.begin(), targets.end(), [](const WriteTarget& t) { return t.staged; });
    std::optional<WriterCrew> own_crew;
    WriterCrew& crew = context.crew ? *context.crew : own_crew.emplace();
    std::vector<Writer> writers(targets.size());
    std::uint64_t total = 0;
    std::optional<AppError> read_error;
    std::optional<std::string> reader_crash;
    auto write = [expected_size, modified, &context](Writer& writer, const WriteTarget& target) {
        try {
            writer.failure = run_writer(target, expected_size, modified, ChunkReceiver(writer.channel), context);
        } catch (...) {
            writer.crashed = true;
        }
    };
    // Whatever the reading thread throws (a failed chunk allocation, a throwing callback), the
    // writers must still be stopped and joined: a joinable thread left behind ends the process
    // with files half-written.
    try {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            auto& writer = writers[i];
            writer.channel = std::make_shared<ChunkChannel>(kWriterQueueChunks);
            if (write_here)
                continue;   // its chunks wait in the queue, which holds them all
            try {
                writer.job = crew.start([&write, &writer, &target = targets[i]] { write(writer, target); });
            } catch (const std::system_error& error) {
                writer.open = false;
                writer.failure = WriteFail{fmt::format("写线程无法启动：{}", error.what()), false, false};
            }
        }

        // A source read whole by someone else comes without a descriptor: its reader dropped its pages.
        bool uncached_source =
            context.verify_mode == verify::VerifyMode::Full && !context.source_in_memory && source.fd.get() >= 0;
        std::uint64_t dropped = 0;   // source bytes whose cached pages were dropped
        std::size_t next_read_before = 0;
        while (!context.cancelled()) {
            Chunk shared;
            if (next_read_before < source.read_before.size()) {
                shared = std::move(source.read_before[next_read_before++]);
            } else {
                if (source.read_whole)
                    break;
                auto chunk = take_chunk_buffer(kStreamChunkBytes);
                auto filled = fill_chunk(source.fd.get(), *chunk);
                if (filled.is_error()) {
                    read_error = filled.release_error();
                    break;
                }
                if (*filled == 0)
                    break;
                chunk->set_size(*filled);
                shared = std::move(chunk);
            }
            const auto filled = shared->size();
            total += filled;
            // Dropped per span rather than per chunk: every drop costs the kernel a pass over
            // all processors.
            if (uncached_source && total - dropped >= kUncachedDropBytes) {
                platform::drop_cached_range(source.fd.get(), static_cast<off_t>(dropped), static_cast<off_t>(total - dropped));
                dropped = total;
            }
            hash.add(shared);
            bool taken = false;
            for (auto& writer : writers) {
                if (!writer.open)
                    continue;
                writer.open = writer.channel->send(shared);
                taken = taken || writer.open;
            }
            context.progress->bytes_done.fetch_add(filled, std::memory_order_relaxed);
            if (!taken)
                break;
        }

        if (uncached_source && total > dropped)
            platform::drop_cached_range(source.fd.get(), static_cast<off_t>(dropped), static_cast<off_t>(total - dropped));

        // Decided before any queue closes, so each writer asks the gate only after its final state.
        if (context.publish_intent)
            decide_gate(gate, context, targets, expected_size, total, hash.finish());
    } catch (const std::exception& error) {
        reader_crash = error.what();
    } catch (...) {
        reader_crash = "未知异常";
    }
    if (reader_crash) {
        // The writers may hold every planned byte; closing the gate first keeps them from
        // publishing a file whose reading did not end cleanly.
        auto text = fmt::format("读取线程异常退出：{}", *reader_crash);
        {
            std::lock_guard lock(gate.mutex);
            gate.blocked = text;
        }
        read_error = io_failure(CopyIoKind::Other, std::move(text));
    }
    for (auto& writer : writers)
        if (writer.channel)
            writer.channel->close_sending();
    // The writers now flush and publish on their own: the next file's first chunks are read
    // meanwhile. This file's source is closed first, so one file at a time stays open.
    source.fd.reset();
    if (write_here) {
        // Written before the next file is read ahead: still one source open at a time.
        for (std::size_t i = 0; i < writers.size(); ++i) {
            if (writers[i].channel)
                write(writers[i], targets[i]);
            else
                writers[i].crashed = true;   // the reader failed before it had a queue
        }
    }
    if (context.read_ahead && !reader_crash) {
        try {
            (*context.read_ahead)();
        } catch (...) {
            // Reading ahead is only a head start: the next file is read as usual.
        }
    }

    StreamResult result;
    for (std::size_t i = 0; i < writers.size(); ++i) {
        auto& writer = writers[i];
        if (writer.job)
            writer.job->wait();
        if (writer.crashed)
            result.failures.push_back({"写线程异常退出", i, false, false});
        else if (writer.failure)
            result.failures.push_back({writer.failure->message, i, writer.failure->fatal, writer.failure->conflict});
    }
    result.digest = hash.finish();
    result.read_error = std::move(read_error);
    return result;
}

}  // namespace kelvarin::core::pipeline

#include "core/pipeline/writers/target_writer.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/fs/vanished_folder.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/pipeline/writers/no_replace_install.hpp"
#include "core/pipeline/writers/unnamed_partial.hpp"
#include "core/pipeline/destination/partial_scope.hpp"
#include "core/pipeline/destination/run_destination.hpp"
#include "core/pipeline/stream/streaming_copy.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"
#include "platform/files/uncached_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kelvarin::core::pipeline {

using platform::sys;
using platform::UniqueFd;

namespace {

constexpr int kPartialAttempts = 4;

// A partial is either unnamed, in the final file's own folder (`unnamed` held), or named
// `name` in the run's scope directory.
struct Partial {
    UniqueFd file;
    UnnamedPartial unnamed;
    int scope_dir = -1;                     // held by the run's directories
    std::string name;

    int fd() const { return unnamed.held() ? unnamed.fd() : file.get(); }
};

// Steps up to the creation of the partial: parents of the final file, the scope directory and its
// owner, then an unnamed partial in the file's own folder, or where the destination takes the
// named road, a partial under a fresh name in the scope directory. `flush_name` false leaves the
// partial's name, and the names of the scope directory and the folders above it when this partial
// made them, to the flush of the scope that precedes a staged partial's publication.
Result<Partial> create_partial(RunDestination& destination, HeldDirectories& directories,
                               std::string_view final_relative, const std::string& scope, bool flush_name)
{
    // A file directly in a destination root that already exists has the fixed root as its parent.
    if (final_relative.empty())
        return io_failure(CopyIoKind::Other, "目的地文件缺少父目录");
    const auto slash = final_relative.rfind('/');
    const auto folder = slash == std::string_view::npos ? std::string_view() : final_relative.substr(0, slash);
    auto parent = directories.open(folder, destination.makes_media_folders());
    if (parent.is_error()) {
        // A folder the caller made or found before the run, missing now, was removed meanwhile.
        if (!destination.makes_media_folders() && parent.error().os_error() == ENOENT)
            return vanished_folder_error();
        return parent.release_error();
    }
    // The scope directory is the run's hold on the destination on both roads: its ".owner" tells
    // other runs this one is alive, and finding it still in place before each file is what tells a
    // destination deleted or replaced behind the run's back.
    auto scope_dir = TRY(destination.scope_directory(scope, flush_name ? ParentFlush::Now : ParentFlush::ByCaller));
    // The partial becomes the published clip by its link or rename: it takes the media's mode now.
    auto unnamed = destination.partial_road().open_unnamed(parent->fd);
    if (unnamed.is_error()) {
        if (unnamed.error().os_error() == ENOENT && folder_removed(parent->fd))
            return vanished_folder_error();
        return unnamed.release_error();
    }
    if (*unnamed)
        return Partial{UniqueFd(), std::move(**unnamed), -1, {}};
    for (int attempt = 0; attempt < kPartialAttempts; ++attempt) {
        auto name = destination.next_partial_name(attempt > 0);
        // The scope folder it waits in is the program's own.
        auto created = platform::open_at(scope_dir.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                         kSharedFileMode);
        if (created.is_error()) {
            if (created.error().os_error() == EEXIST)
                continue;
            return created.release_error();
        }
        // The partial's name must survive a crash, or recovery could never find it.
        if (flush_name)
            TRY(platform::full_sync(scope_dir.fd));
        return Partial{created.release_value(), UnnamedPartial(), scope_dir.fd, name};
    }
    return io_failure(CopyIoKind::AlreadyExists, "无法分配唯一的应用临时文件");
}

// Removes the partial only while it is still the file this writer created.
void remove_partial(int scope_dir, const std::string& name, FileIdentity identity)
{
    struct stat info {};
    if (sys().fstatat(scope_dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISREG(info.st_mode) || FileIdentity{info.st_dev, info.st_ino} != identity)
        return;
    if (sys().unlinkat(scope_dir, name.c_str(), 0) == 0)
        (void)platform::full_sync(scope_dir);
}

}  // namespace

void discard_staged_partial(RunDestination& destination, const std::string& scope, StagedPartial& staged)
{
    // An unnamed partial goes with its descriptor: nothing else reaches it.
    if (staged.unnamed.held()) {
        staged.unnamed.reset();
        return;
    }
    if (auto scope_dir = destination.scope_directory(scope); !scope_dir.is_error())
        remove_partial(scope_dir->fd, staged.name, staged.identity);
}

std::optional<WriteFail> write_target_atomic(const std::filesystem::path& root, std::string_view relative,
                                             RunDestination& destination, std::uint64_t expected_size,
                                             std::optional<FileTime> modified, ChunkReceiver receiver,
                                             const StreamContext& context, StagedPartial* staged)
{
    bool published = false;
    auto fail = [&](const AppError& error) { return classify_write_failure(error, published); };

    // The destination's guard was revalidated by path just before this attempt started (the
    // run checks every target first): a second walk of the same path here would only repeat it.
    const auto& anchor = destination.anchor();
    if (!has_only_normal_names(relative))
        return fail(io_failure(CopyIoKind::InvalidInput, "目的地相对路径含有不安全组件"));
    const auto final_relative = anchor.below_fixed_root(relative);

    auto directories = destination.directories_for_next_file();
    if (directories.is_error())
        return fail(directories.error());
    auto created = create_partial(destination, **directories, final_relative, context.scope, staged == nullptr);
    if (created.is_error())
        return fail(created.error());
    auto partial = created.release_value();

    // A staged partial's pages are dropped once the batch has flushed it (batch_publication.cpp);
    // asked now, of a file still empty, the request would drop nothing.
    const bool uncached = !staged && request_uncached_for_verification(partial.fd(), context);
    auto identity = identity_of(partial.fd());
    if (identity.is_error())
        return fail(identity.error());   // without an identity the partial cannot be proven ours: it stays

    auto stream_and_publish = [&]() -> Result<void> {
        // Sized at once where a volume allocates as a file grows (FAT and the like), a file of
        // many chunks takes its room in one piece and meets a full disk before its first write. A
        // file that one chunk holds is sized by its one write: the call would only add a journalled
        // change of the partial's inode, and a card of small stills makes tens of thousands.
        if (expected_size > kStreamChunkBytes &&
            sys().ftruncate(partial.fd(), static_cast<off_t>(expected_size)) != 0)
            return AppError::io(errno);
        auto total = TRY(receive_and_write(partial.fd(), root, receiver, context,
                                           !destination.partials_in_memory()));
        if (context.cancelled())
            return cancelled_error();
        // A source that grew since planning is no more the planned file than one that shrank:
        // publishing it would pair the planned size with the longer content's hash.
        if (total != expected_size)
            return source_size_error(expected_size, total);
        if (staged) {
            // Made durable, announced and published later, together with the run's other files.
            if (modified)
                set_modification_time(partial.fd(), *modified);
            *staged = StagedPartial{partial.name, *identity, std::move(partial.unnamed)};
            return {};
        }
        TRY(context.allow_publication());
        if (modified)
            set_modification_time(partial.fd(), *modified);
        TRY(platform::full_sync(partial.fd()));
        if (uncached)
            platform::drop_cached_range(partial.fd(), 0, 0);
        if (partial.unnamed.held()) {
            TRY(link_unnamed_no_replace_held(anchor, **directories, partial.unnamed.fd(), final_relative, *identity,
                                             published));
            return {};
        }
        partial.file.reset();
        TRY(install_partial_no_replace_held(anchor, **directories, destination.scope_relative() + "/" + partial.name,
                                            final_relative, *identity, published));
        return {};
    };
    auto done = stream_and_publish();
    if (!done.is_error())
        return std::nullopt;
    // An unnamed partial not linked goes with its descriptor. A named one, once renamed, is gone;
    // after a link whose unlink failed it is the published file's second name. Either way only a
    // name still holding this writer's file is removed.
    if (partial.name.empty())
        return fail(done.error());
    partial.file.reset();
    remove_partial(partial.scope_dir, partial.name, *identity);
    return fail(done.error());
}

}  // namespace kelvarin::core::pipeline

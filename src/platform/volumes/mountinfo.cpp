/*
 * Parses the kernel's mount table into entries and answers which mount a path lies on by scanning
 * them. Entries keep the order of the text, and both lookups rely on it, since the later of two
 * mounts on one directory hides the earlier. They return pointers into the caller's vector, which
 * must stay alive and unchanged while the result is in use.
 */
#include "platform/volumes/mountinfo.hpp"

#include "platform/io_error_kind.hpp"

#include <charconv>

namespace kelvarin::platform {

namespace {

// Undoes the octal escapes (\040 for a space, \011, \012, \134) the kernel writes for white
// space and backslashes in paths.
std::string unescape(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // An escape needs three octal digits after the backslash: \040 is 0*64 + 4*8 + 0 = 32, a
        // space. Anything shorter or not octal is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            auto digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                // Together with the loop's own step this passes all four characters of the escape.
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// Runs of spaces count as one separator. The fields are views into `line`, so its text must
// outlive them. Splitting has to come before unescaping, or a mount point such as "/mnt/My Card"
// would fall into two fields.
std::vector<std::string_view> split_spaces(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// Succeeds only when the whole text is a number that fits the type: an empty field, "12x" and an
// overflowing value all fail.
template <typename T>
bool parse_number(std::string_view text, T& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Whole components are compared, so /mnt/card is no ancestor of /mnt/card2. Links and ".." are not
// resolved.
bool is_ancestor_or_same(const std::filesystem::path& ancestor, const std::filesystem::path& path)
{
    auto a = ancestor.begin();
    auto p = path.begin();
    for (; a != ancestor.end(); ++a, ++p) {
        if (a->empty())
            continue;   // the trailing empty element of "/mnt/"
        if (p == path.end() || *a != *p)
            return false;
    }
    return true;
}

}  // namespace

Result<std::vector<MountEntry>> parse_mountinfo(std::string_view text)
{
    std::vector<MountEntry> mounts;
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        auto line_end = text.find('\n', line_start);
        // The last line may lack its newline.
        if (line_end == std::string_view::npos)
            line_end = text.size();
        auto line = text.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        if (line.empty())
            continue;

        // id parent major:minor root mount-point options [optional fields…] - type source super
        auto fields = split_spaces(line);
        // Optional fields vary in number, so the "-" is searched for after the six fixed ones. In
        // "36 35 8:17 / /mnt/a rw shared:1 - ext4 /dev/sdb1 rw" it is field 7, which puts the type
        // at 8, the source at 9 and the options at 10. Without "shared:1" each moves down by one.
        std::size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-")
            ++separator;
        MountEntry entry;
        auto device = fields.size() > 2 ? fields[2] : std::string_view();
        auto colon = device.find(':');
        // The first test also guards the fixed fields: `separator` is at least 6, so passing it
        // means nine fields or more, and `fields[0]` and `fields[4]` exist. A line without "-"
        // leaves `separator` at or past the end and fails here.
        if (separator + 2 >= fields.size() || colon == std::string_view::npos || !parse_number(fields[0], entry.mount_id) ||
            !parse_number(device.substr(0, colon), entry.major) || !parse_number(device.substr(colon + 1), entry.minor))
            return io_error(IoKind::InvalidData, "挂载表格式无效：" + std::string(line));
        entry.mount_point = unescape(fields[4]);
        entry.fs_type = unescape(fields[separator + 1]);
        entry.source = unescape(fields[separator + 2]);
        // The super options are the one field that may be absent; they then stay empty.
        if (separator + 3 < fields.size())
            entry.super_options = unescape(fields[separator + 3]);
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

const MountEntry* mount_containing(const std::vector<MountEntry>& mounts, const std::filesystem::path& path)
{
    const MountEntry* best = nullptr;
    std::size_t best_depth = 0;
    for (const auto& entry : mounts) {
        std::filesystem::path mount_point(entry.mount_point);
        if (!is_ancestor_or_same(mount_point, path))
            continue;
        auto depth = static_cast<std::size_t>(std::distance(mount_point.begin(), mount_point.end()));
        // Depth counts components, with "/" as 1 and /mnt/card as 3, so the nearest ancestor wins.
        // Equality must replace the earlier find, because a later mount on the same directory lies
        // on top.
        if (!best || depth >= best_depth) {
            best = &entry;
            best_depth = depth;
        }
    }
    return best;
}

// Expects the mount table's spelling of a type and matches it whole: "fuse.sshfs" is listed, while
// a plain "fuse" or the "smb2" of the magic table answers false.
bool is_network_filesystem(std::string_view fs_type)
{
    constexpr std::string_view kNetworkTypes[] = {"cifs", "smb3", "smbfs", "nfs", "nfs4", "afs", "ceph",
                                                  "glusterfs", "fuse.sshfs", "fuse.smbnetfs", "fuse.glusterfs", "davfs", "ncpfs", "9p"};
    for (auto type : kNetworkTypes)
        if (fs_type == type)
            return true;
    return false;
}

// The scan goes through to the end instead of stopping at the first match, so the mount on top is
// the one returned.
const MountEntry* mount_at(const std::vector<MountEntry>& mounts, const std::filesystem::path& mount_point)
{
    const MountEntry* found = nullptr;
    for (const auto& entry : mounts)
        if (std::filesystem::path(entry.mount_point).lexically_normal() == mount_point.lexically_normal())
            found = &entry;
    return found;
}

}  // namespace kelvarin::platform

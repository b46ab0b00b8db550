/*
 * Writes transfer plans and previews as JSON, reads them back, and rebuilds the preview's tree
 * from a plan's flat list of items. The writers push members into a `JsonSink` in a fixed order;
 * the readers open each object through `StoredFields` and give up at the first error, so a caller
 * gets a whole value or none. For the answered preview, `subtrees` first works out the totals and
 * the end of each item's subtree, and `write_children` and `write_walked_node` then call each
 * other over those ranges. That needs the items depth first and the top entries in the same order
 * as the items. Writers and readers share key names and tuple positions, so both sides have to
 * change together.
 */
#include "core/transfer/transfer_plan.hpp"

#include "core/encoding/stored_fields.hpp"

#include <cmath>
#include <fmt/format.h>

namespace kelvarin::core::transfer {

namespace {

// The keys of a stored entry, in the order `write_entry` writes them. A key is spelled out three
// times, here, in the writer and in `read_entry`, and a rename has to reach all three.
constexpr std::string_view kEntryFields[] = {
    "sourcePath", "name", "relativePath", "isDirectory", "size", "fileCount", "category", "reason",
    "durationSeconds", "destinationRelativePath", "createsDirectory", "children"};
constexpr std::string_view kDestinationFields[] = {"path", "label", "freeBytes", "requiredBytes"};
constexpr std::string_view kPreviewFields[] = {"previewId", "kind",       "entries",  "destinations",
                                               "filesTotal", "bytesTotal", "blockers", "warnings"};
constexpr std::string_view kItemFields[] = {"source", "relative", "identity"};
// The plan's own keys are in snake case while the preview nested in it keeps camel case, so one
// record holds both styles.
constexpr std::string_view kPlanFields[] = {"asset_directories", "preview", "verify", "project_id",
                                            "project_name", "items", "source_directories", "roots"};

void write_texts(JsonSink& out, const std::vector<std::string>& texts)
{
    out.begin_array();
    for (const auto& text : texts)
        out.text(text);
    out.end_array();
}

Result<std::vector<std::string>> read_texts(const Json& list)
{
    // One element that is not a string fails the whole list; no shortened list is returned.
    std::vector<std::string> texts;
    texts.reserve(list.size());
    for (const auto& element : list)
        texts.push_back(TRY(read_json_as<std::string>(element)));
    return texts;
}

Result<TransferEntry> read_entry(const JsonDocument& document, const Json& value)
{
    auto fields = TRY(StoredFields::of(document, value, "struct TransferEntry", kEntryFields));
    TransferEntry entry;
    entry.source_path = TRY(fields.required<std::string>("sourcePath"));
    entry.name = TRY(fields.required<std::string>("name"));
    entry.relative_path = TRY(fields.required<std::string>("relativePath"));
    entry.is_directory = TRY(fields.required<bool>("isDirectory"));
    entry.size = TRY(fields.required<std::uint64_t>("size"));
    entry.file_count = TRY(fields.required<std::uint64_t>("fileCount"));
    // Both a missing category and a null one leave the field unset. Any other value has to be a
    // category the reader accepts, or the whole entry fails.
    if (const Json* category = fields.find("category"); category && !category->is_null())
        entry.category = TRY(assets::read_asset_category(*category));
    entry.reason = TRY(fields.optional<std::string>("reason"));
    entry.duration_seconds = TRY(fields.optional<double>("durationSeconds"));
    entry.destination_relative_path = TRY(fields.required<std::string>("destinationRelativePath"));
    entry.creates_directory = TRY(fields.required<bool>("createsDirectory"));
    // Required even for a file: `write_entry` gives a leaf an empty array, never a missing member.
    const Json* children = TRY(fields.required_array("children"));
    entry.children.reserve(children->size());
    for (const auto& child : *children)
        entry.children.push_back(TRY(read_entry(document, child)));
    return entry;
}

Result<TransferDestination> read_destination(const JsonDocument& document, const Json& value)
{
    auto fields = TRY(StoredFields::of(document, value, "struct TransferDestination", kDestinationFields));
    TransferDestination destination;
    destination.path = TRY(fields.required<std::string>("path"));
    destination.label = TRY(fields.required<std::string>("label"));
    destination.free_bytes = TRY(fields.optional<std::uint64_t>("freeBytes"));
    destination.required_bytes = TRY(fields.required<std::uint64_t>("requiredBytes"));
    return destination;
}

Result<const Json*> tuple_of(const Json& value, std::size_t size)
{
    // Lets the callers index the elements by position without further checks. For size 2, an array
    // of one element fails with "invalid length 1, expected a tuple of size 2", and an array of
    // three with "trailing characters". The pointer returned is to `value` itself, so it is good
    // only as long as the document is.
    const auto expected = fmt::format("a tuple of size {}", size);
    if (!value.is_array())
        return AppError::json(fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected));
    if (value.size() < size)
        return AppError::json(fmt::format("invalid length {}, expected {}", value.size(), expected));
    if (value.size() > size)
        return AppError::json("trailing characters");
    return &value;
}

// Opens the entry's object and writes its members up to its children.
void write_entry_fields(JsonSink& out, const TransferEntry& entry)
{
    // The object is still open on return. Both callers, `write_entry` and
    // `write_answered_preview`, have to add "children" and close it; they differ only in where the
    // children come from.
    out.begin_object();
    out.text_member("sourcePath", entry.source_path);
    out.text_member("name", entry.name);
    out.text_member("relativePath", entry.relative_path);
    out.boolean_member("isDirectory", entry.is_directory);
    out.number_member("size", entry.size);
    out.number_member("fileCount", entry.file_count);
    // An absent category, reason or duration leaves its key out altogether instead of writing
    // null.
    if (entry.category)
        out.text_member("category", assets::asset_category_text(*entry.category));
    if (entry.reason)
        out.text_member("reason", *entry.reason);
    if (entry.duration_seconds) {
        out.key("durationSeconds");
        // JSON has no number for NaN or infinity, so a duration that is not finite is written as
        // null.
        out.value(std::isfinite(*entry.duration_seconds) ? OrderedJson(*entry.duration_seconds) : OrderedJson(nullptr));
    }
    out.text_member("destinationRelativePath", entry.destination_relative_path);
    out.boolean_member("createsDirectory", entry.creates_directory);
}

void write_entry(JsonSink& out, const TransferEntry& entry)
{
    // Takes the children from the entry itself, at whatever depth they were stored. The tree built
    // from a plan's items goes through `write_children` instead.
    write_entry_fields(out, entry);
    out.key("children");
    out.begin_array();
    for (const auto& child : entry.children)
        write_entry(out, child);
    out.end_array();
    out.end_object();
}

// Files and bytes below a directory item, and where its subtree ends among the items.
struct Subtree {
    std::uint64_t size = 0;
    std::uint64_t file_count = 0;
    std::size_t end = 0;
};

// Whether `inner` names a node below the node `outer` names.
bool is_below(std::string_view inner, std::string_view outer)
{
    // The slash test keeps siblings with a common beginning apart: "/a/bc" starts with "/a/b" but
    // has 'c' at index 4, so it is not below it, while "/a/b/c" is. A path is not below itself.
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

// The subtree of every item, in one pass over the items in their walk order (depth first): an item's
// totals are added to its parent's when the walk leaves it.
std::vector<Subtree> subtrees(const TransferItems& items)
{
    std::vector<Subtree> trees(items.size());
    // The chain of items from the outermost one down to the latest, each below the one before it.
    // `open` and `open_sources` grow and shrink together, so their last elements describe the same
    // item.
    std::vector<std::size_t> open;
    std::vector<std::string> open_sources;   // of `open`: a list puts each source path together when read
    // Finishes the innermost open item; `end` is the index of the first item after its subtree.
    const auto close = [&](std::size_t end) {
        const auto done = open.back();
        open.pop_back();
        open_sources.pop_back();
        trees[done].end = end;
        // Adding to the direct parent alone is enough: a child is closed before its parent, so the
        // parent's total is complete when it is passed up in turn.
        if (!open.empty()) {
            trees[open.back()].size += trees[done].size;
            trees[open.back()].file_count += trees[done].file_count;
        }
    };
    // Take /s/a (directory), /s/a/b (5 bytes), /s/a/c (directory), /s/a/c/d (7 bytes) and /s/e (2
    // bytes), at indices 0 to 4. Reaching index 2 closes b with end 2 and gives a its 5 bytes.
    // Reaching index 4 closes d, c and a, all with end 4: c gets 7 bytes in one file, a comes to
    // 12 bytes in two files. /s/e is closed after the loop with end 5.
    for (std::size_t at = 0; at < items.size(); ++at) {
        // A copy of its own, so that its source can be moved into `open_sources` once the
        // comparisons are done.
        auto item = items[at];
        while (!open.empty() && !is_below(item.source, open_sources.back()))
            close(at);
        // A directory keeps the zeros it started with, so the totals count the bytes of files and
        // not the length recorded for the directory.
        if (!item.identity.is_directory)
            trees[at] = {item.identity.length, 1, at + 1};
        open.push_back(at);
        open_sources.push_back(std::move(item.source));
    }
    // The items still open reach to the end of the list. Without this step they would keep an end
    // of 0 and their totals would not reach their parents.
    while (!open.empty())
        close(items.size());
    return trees;
}

// Declared ahead because this function and `write_walked_node` call each other.
void write_children(JsonSink& out, const TransferItems& items, const std::vector<Subtree>& trees,
                    std::size_t at, const TransferEntry& top);

// The node of `items[at]` below the top entry `top`, with everything below it, as the walk named it.
void write_walked_node(JsonSink& out, const TransferItems& items, const std::vector<Subtree>& trees,
                       std::size_t at, const TransferEntry& top)
{
    const auto& item = items[at];
    // The path below the top entry is whatever follows its source path, slash included. With a top
    // entry of source "/s/a" and relative path "a", the item "/s/a/c/d" becomes "a/c/d". The
    // item's source therefore has to start with the top entry's.
    auto relative = top.relative_path;
    relative.append(item.source.substr(top.source_path.size()));
    out.begin_object();
    out.text_member("sourcePath", item.source);
    // A source without a slash gives its whole text: `rfind` then returns `npos`, and adding 1
    // wraps to 0.
    out.text_member("name", std::string_view(item.source).substr(item.source.rfind('/') + 1));
    out.text_member("relativePath", relative);
    out.boolean_member("isDirectory", item.identity.is_directory);
    out.number_member("size", trees[at].size);
    out.number_member("fileCount", trees[at].file_count);
    out.text_member("destinationRelativePath", relative);
    out.boolean_member("createsDirectory", item.identity.is_directory);
    write_children(out, items, trees, at, top);
    out.end_object();
}

// The "children" member of `items[at]`: the nodes right below it, each with its own.
void write_children(JsonSink& out, const TransferItems& items, const std::vector<Subtree>& trees,
                    std::size_t at, const TransferEntry& top)
{
    out.key("children");
    out.begin_array();
    // Going on from a child's end skips everything below that child, which the recursion has
    // written already. For a directory at index 0 with end 4, whose child at 2 also ends at 4, the
    // loop visits 1 and 2; index 3 is written inside 2. A file ends right after itself, so its
    // array is empty.
    for (std::size_t child = at + 1; child < trees[at].end; child = trees[child].end)
        write_walked_node(out, items, trees, child, top);
    out.end_array();
}

// `entries` writes each top entry; `children` the members after its own fields.
template <typename WriteEntry>
void write_preview_with(JsonSink& out, const TransferPreview& preview, WriteEntry write_one)
{
    // Everything but the entries is the same for the stored preview and the answered one, so only
    // their writing is left to the caller.
    out.begin_object();
    out.text_member("previewId", preview.preview_id);
    out.text_member("kind", preview.kind);
    out.key("entries");
    out.begin_array();
    // `write_one` has to write exactly one complete object for each index, since the array is
    // opened and closed here.
    for (std::size_t at = 0; at < preview.entries.size(); ++at)
        write_one(at);
    out.end_array();
    out.key("destinations");
    out.begin_array();
    for (const auto& destination : preview.destinations) {
        out.begin_object();
        out.text_member("path", destination.path);
        out.text_member("label", destination.label);
        // The key is written whether or not the free space is known, unlike the optional members
        // of an entry, which are left out.
        out.key("freeBytes");
        out.optional_number(destination.free_bytes);
        out.number_member("requiredBytes", destination.required_bytes);
        out.end_object();
    }
    out.end_array();
    out.number_member("filesTotal", preview.files_total);
    out.number_member("bytesTotal", preview.bytes_total);
    out.key("blockers");
    write_texts(out, preview.blockers);
    out.key("warnings");
    write_texts(out, preview.warnings);
    out.end_object();
}

void write_preview(JsonSink& out, const TransferPreview& preview)
{
    write_preview_with(out, preview, [&](std::size_t at) { write_entry(out, preview.entries[at]); });
}

}  // namespace

namespace {

void write_plan_with(JsonSink& out, const TransferPlan& plan, bool with_items)
{
    out.begin_object();
    out.key("asset_directories");
    out.begin_object();
    // The map is walked in the order of its keys, so equal plans write their folders in the same
    // order.
    for (const auto& [category, folder] : plan.asset_directories) {
        out.key(assets::asset_category_text(category));
        out.text(folder);
    }
    out.end_object();
    out.key("preview");
    write_preview(out, plan.preview);
    out.text_member("verify", plan.verify);
    out.key("project_id");
    out.optional_text(plan.project_id);
    out.key("project_name");
    out.optional_text(plan.project_name);
    // The member is written even without items, as an empty array, because `read_plan_json`
    // requires it. A plan written that way reads back with no items, and they have to be added
    // from elsewhere.
    out.key("items");
    out.begin_array();
    if (with_items)
        for (const auto& item : plan.items) {
            out.begin_object();
            out.text_member("source", item.source);
            out.text_member("relative", item.relative);
            out.key("identity");
            write_identity(out, item.identity);
            out.end_object();
        }
    out.end_array();
    out.key("source_directories");
    out.begin_array();
    // Each directory is an array of path and identity, told apart by position alone; the reader
    // checks for exactly two elements.
    for (const auto& [path, identity] : plan.source_directories) {
        out.begin_array();
        out.text(path);
        write_identity(out, identity);
        out.end_array();
    }
    out.end_array();
    out.key("roots");
    out.begin_array();
    // Each root is an array of path, identity and volume id, in that order, which the reader takes
    // as elements 0, 1 and 2.
    for (const auto& root : plan.roots) {
        out.begin_array();
        out.text(root.path);
        write_identity(out, root.identity);
        out.text(root.volume_id);
        out.end_array();
    }
    out.end_array();
    out.end_object();
}

}  // namespace

void write_plan(JsonSink& out, const TransferPlan& plan) { write_plan_with(out, plan, /*with_items=*/true); }

void write_plan_without_items(JsonSink& out, const TransferPlan& plan)
{
    write_plan_with(out, plan, /*with_items=*/false);
}

std::vector<std::string> root_paths(const TransferPlan& plan)
{
    std::vector<std::string> roots;
    for (const auto& root : plan.roots)
        roots.push_back(root.path);
    return roots;
}

OrderedJson entry_to_json(const TransferEntry& entry)
{
    // The builder is a sink like any other, so the value built here has the same members in the
    // same order as the written text.
    JsonBuilder json;
    write_entry(json, entry);
    return json.take();
}

namespace {

void write_answered_preview(JsonSink& out, const TransferPlan& plan, const std::vector<Subtree>& trees)
{
    // Every top entry is the first of its items, and its items follow it up to the next one's.
    std::size_t item = 0;
    // `item` is kept from one call to the next and moves only forward, which finds all top entries
    // in a single walk but relies on their being in the order of the items.
    write_preview_with(out, plan.preview, [&](std::size_t at) {
        const auto& top = plan.preview.entries[at];
        while (item < plan.items.size() && plan.items[item].source != top.source_path)
            ++item;
        write_entry_fields(out, top);
        if (item < plan.items.size()) {
            write_children(out, plan.items, trees, item, top);
            // Moves to the first item after this entry's tree. If /s/a is at 0 and ends at 4, the
            // search for the next entry, /s/e, starts at 4 and matches at once.
            item = trees[item].end;
        } else {
            // No item is left for this entry; it still gets an empty array, so each entry has the
            // same shape.
            out.key("children");
            out.begin_array();
            out.end_array();
        }
        out.end_object();
    });
}

}  // namespace

void write_answered_preview(JsonSink& out, const TransferPlan& plan)
{
    // One pass over the items serves all the top entries.
    write_answered_preview(out, plan, subtrees(plan.items));
}

Result<TransferPreview> read_preview_json(const JsonDocument& document, const Json& value)
{
    auto fields = TRY(StoredFields::of(document, value, "struct TransferPreview", kPreviewFields));
    TransferPreview preview;
    preview.preview_id = TRY(fields.required<std::string>("previewId"));
    preview.kind = TRY(fields.required<std::string>("kind"));
    const Json* entries = TRY(fields.required_array("entries"));
    preview.entries.reserve(entries->size());
    for (const auto& entry : *entries)
        preview.entries.push_back(TRY(read_entry(document, entry)));
    const Json* destinations = TRY(fields.required_array("destinations"));
    for (const auto& destination : *destinations)
        preview.destinations.push_back(TRY(read_destination(document, destination)));
    // The totals are taken as stored, not added up again from the entries.
    preview.files_total = TRY(fields.required<std::uint64_t>("filesTotal"));
    preview.bytes_total = TRY(fields.required<std::uint64_t>("bytesTotal"));
    preview.blockers = TRY(read_texts(*TRY(fields.required_array("blockers"))));
    preview.warnings = TRY(read_texts(*TRY(fields.required_array("warnings"))));
    return preview;
}

Result<TransferPlan> read_plan_json(const JsonDocument& document, const Json& value)
{
    auto fields = TRY(StoredFields::of(document, value, "struct TransferPlan", kPlanFields));
    TransferPlan plan;
    // Without this member the map stays empty. The name of each folder is wrapped in a JSON value
    // so that it goes through the same category reader as the one in an entry.
    if (const Json* folders = TRY(fields.defaulted_object("asset_directories")))
        for (const auto& [name, folder] : folders->items())
            plan.asset_directories[TRY(assets::read_asset_category(Json(name)))] =
                TRY(read_json_as<std::string>(folder));
    plan.preview = TRY(read_preview_json(document, *TRY(fields.required_value("preview"))));
    plan.verify = TRY(fields.required<std::string>("verify"));
    plan.project_id = TRY(fields.optional<std::string>("project_id"));
    plan.project_name = TRY(fields.optional<std::string>("project_name"));
    const Json* items = TRY(fields.required_array("items"));
    plan.items.reserve(items->size());
    for (const auto& element : *items) {
        auto item = TRY(StoredFields::of(document, element, "struct TransferItem", kItemFields));
        // The strings read here are gone after this statement; `add` copies their texts into the
        // list.
        plan.items.add(TRY(item.required<std::string>("source")), TRY(item.required<std::string>("relative")),
                       TRY(read_identity_json(document, *TRY(item.required_value("identity")))));
    }
    // May be absent, which leaves the list empty, whereas "items" and "roots" are required.
    if (const Json* sources = TRY(fields.defaulted_array("source_directories")))
        for (const auto& element : *sources) {
            const Json& pair = *TRY(tuple_of(element, 2));
            plan.source_directories.add(TRY(read_json_as<std::string>(pair[0])), TRY(read_identity_json(document, pair[1])));
        }
    const Json* roots = TRY(fields.required_array("roots"));
    for (const auto& element : *roots) {
        const Json& triple = *TRY(tuple_of(element, 3));
        plan.roots.push_back({TRY(read_json_as<std::string>(triple[0])), TRY(read_identity_json(document, triple[1])),
                              TRY(read_json_as<std::string>(triple[2]))});
    }
    return plan;
}

}  // namespace kelvarin::core::transfer

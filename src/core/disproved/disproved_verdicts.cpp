#include "core/disproved/disproved_verdicts.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace kelvarin::core::disproved {

namespace {

using Found = DisprovedMet::Found;
using Tag = pipeline::DestOutcome::Tag;

// A road's sentences, in the words of its source. Each is a whole sentence the page tells; a
// failure joins them with "；".
struct Sentences {
    std::string_view set_aside_rewritten;   // the rel path, the set-aside name
    std::string_view set_aside_awaiting;    // the same
    std::string_view two_reads;             // the source's path, the place
    std::string_view went_beside;           // the conflict copy
    std::string_view not_written;
    std::string_view two_reads_way_on;
};

constexpr Sentences kCardSentences{
    "校验不符的“{}”已另存为“{}”，原名下重新拷入了卡里的素材",
    "校验不符的“{}”已另存为“{}”，原名下还没有校验过的卡里的素材，下次拷到这里时会重新拷入并校验",
    "卡里的“{}”两次读出的内容不同，“{}”是第一次读到的，已原样保留",
    "卡里的素材拷为“{}”",
    "卡里的素材这次没有拷进去",
    "无法判断哪次读到的是对的，请核对这两个文件，核对之前卡先别格式化",
};
constexpr Sentences kFolderSentences{
    "校验不符的“{}”已另存为“{}”，原名下重新拷入了源文件",
    "校验不符的“{}”已另存为“{}”，原名下还没有校验过的源文件，下次拷到这里时会重新拷入并校验",
    "源文件“{}”两次读出的内容不同，“{}”是第一次读到的，已原样保留",
    "源文件拷为“{}”",
    "源文件这次没有拷进去",
    "无法判断哪次读到的是对的，请核对这两个文件，核对之前先别删除源文件",
};

const Sentences& sentences(SourceWords words) { return words == SourceWords::Card ? kCardSentences : kFolderSentences; }

// The outcome of the proof's file at the proof's destination in this run, if it got one.
const pipeline::DestOutcome* outcome_at(const pipeline::CopyOutcome& outcome, const DisprovedCopy& copy)
{
    const auto file = std::find_if(outcome.files.begin(), outcome.files.end(),
                                   [&](const pipeline::FileResult& result) { return result.planned_index() == copy.file; });
    if (file == outcome.files.end() || copy.destination >= file->outcomes.size())
        return nullptr;
    return &file->outcomes[copy.destination];
}

// What became of the kept file, the first part of its failure.
std::string kept_what(const DisprovedMet& met, const pipeline::PlannedFiles& files, SourceWords words)
{
    const auto& rel = met.copy.rel_path;
    switch (met.found) {
    case Found::TwoReads: {
        const auto source = met.copy.file < files.size() ? std::string(files[met.copy.file].source) : rel;
        return fmt::format(fmt::runtime(sentences(words).two_reads), source, rel);
    }
    case Found::NotMoved: return fmt::format("没能把校验不符的“{}”另存（{}），已原样保留", rel, met.error);
    default: return fmt::format("“{}”在上次校验不符之后又有变化，已原样保留", rel);
    }
}

// Where the source's bytes went, and what the user does next. They went beside the kept file when
// they landed under another name: a conflict name, or the place a new run planned (a new folder).
std::string kept_rest(const DisprovedMet& met, const pipeline::DestOutcome* at, SourceWords words)
{
    const bool beside = at && at->landed() && at->text.view() != met.copy.rel_path;
    const auto went = beside ? fmt::format(fmt::runtime(sentences(words).went_beside), at->text.view())
                             : std::string(sentences(words).not_written);
    if (met.found == Found::TwoReads)
        return fmt::format("{}；{}", went, sentences(words).two_reads_way_on);
    if (!beside)
        return fmt::format("{}；{}", went, fmt::format("请让这个文件夹可以写入，或把“{}”移走后再重试", met.copy.rel_path));
    return fmt::format("{}；{}", went, fmt::format("请核对这两个文件，把“{}”移走后再重试", met.copy.rel_path));
}

}  // namespace

std::vector<DisprovedVerdict> judge_disproved(const pipeline::CopyOutcome& outcome, const pipeline::PlannedFiles& files,
                                              SourceWords words)
{
    std::vector<DisprovedVerdict> verdicts;
    for (const auto& met : outcome.disproved) {
        DisprovedVerdict verdict;
        verdict.copy = met.copy;
        const auto* at = outcome_at(outcome, met.copy);
        // The place's own name holds what this run wrote there or compared equal with the source.
        verdict.holds_source =
            at && (at->tag == Tag::Copied || at->tag == Tag::Skipped) && at->text.view() == met.copy.rel_path;
        verdict.compared_equal = verdict.holds_source && at->tag == Tag::Skipped;
        switch (met.found) {
        case Found::Gone: verdict.gone = true; break;
        case Found::HoldsSource: break;
        case Found::SetAside:
        case Found::SetAsideBefore: verdict.set_aside_as = met.set_aside_as; break;
        case Found::ChangedAsMoved:
            verdict.kept = fmt::format("“{}”在另存为“{}”时又有变化，不能证明是校验不符的那份副本，请核对", met.copy.rel_path,
                                       met.set_aside_as.value_or(""));
            break;
        case Found::ChangedAgain:
        case Found::TwoReads:
        case Found::NotMoved:
            // The source reads now as what stands there: nothing is kept apart from it.
            if (!verdict.holds_source)
                verdict.kept = fmt::format("{}；{}", kept_what(met, files, words), kept_rest(met, at, words));
            break;
        }
        verdicts.push_back(std::move(verdict));
    }
    return verdicts;
}

std::string set_aside_text(std::string_view rel_path, std::string_view set_aside_as, bool rewritten, SourceWords words)
{
    if (!rewritten)
        return fmt::format("校验不符的“{}”已另存为“{}”", rel_path, set_aside_as);
    return fmt::format(fmt::runtime(sentences(words).set_aside_rewritten), rel_path, set_aside_as);
}

std::string set_aside_awaiting_text(std::string_view rel_path, std::string_view set_aside_as, SourceWords words)
{
    return fmt::format(fmt::runtime(sentences(words).set_aside_awaiting), rel_path, set_aside_as);
}

}  // namespace kelvarin::core::disproved

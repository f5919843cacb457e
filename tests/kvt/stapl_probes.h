// The probes of the identity read of STAPL actions (stapl_held.h), played
// in rounds for the device sweep's STAPL judge (kvt_sweep_judges.h) and the
// STAPL road table (e2e_stapl_play_roads_test.cpp): the first few compares
// of each action, then the rest up to k_probed only for an action whose
// identity read may go on past them. Each round plays the files side by
// side, each file's runs from one reading.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kvt/stapl_held.h"
#include "kvt/stapl_play.h"

namespace stapl_play {

// The compares probed in the first round: the identity read of every
// action of the sweep and the road table ends within them, so the later
// round is rare.
constexpr size_t k_first_probes = 4;

// play_batches of the batches that have runs (a file is read by the player
// only when it has something to play); empty results for the others.
inline std::vector<std::vector<PLAYED>> play_nonempty(const std::vector<BATCH>& batches,
                                                      const std::filesystem::path& dir) {
    std::vector<BATCH> some;
    for (const BATCH& b : batches)
        if (!b.runs.empty()) some.push_back(b);
    const auto played = some.empty() ? std::vector<std::vector<PLAYED>>() : play_batches(some, dir);
    std::vector<std::vector<PLAYED>> all(batches.size());
    for (size_t i = 0, k = 0; i < batches.size(); ++i)
        if (!batches[i].runs.empty()) all[i] = played[k++];
    return all;
}

// The identity-read probes of file f's actions `batches[f].runs`, played on
// the expected chain as `played[f]`, with `helper[f]` (probed_compares):
// `probed[f][a]` the compares probed, `probes[f][a]` their runs. The first
// round also plays `first[f]`, other runs of the same file, whose plays it
// hands back in `first_played[f]`.
inline void probe_identity_reads(const std::vector<BATCH>& batches, const std::vector<std::vector<PLAYED>>& played,
                                 const std::vector<bool>& helper, const std::filesystem::path& dir,
                                 const std::vector<std::vector<std::string>>& first,
                                 std::vector<std::vector<PLAYED>>& first_played,
                                 std::vector<std::vector<std::vector<size_t>>>& probed,
                                 std::vector<std::vector<std::vector<PLAYED>>>& probes) {
    const size_t files = batches.size();
    probed.assign(files, {});
    probes.assign(files, {});
    first_played.assign(files, {});
    for (size_t f = 0; f < files; ++f)
        for (size_t a = 0; a < batches[f].runs.size(); ++a) {
            probed[f].push_back(probed_compares(helper[f], batches[f].runs[a], played[f][a]));
            probes[f].emplace_back();
        }
    for (const size_t upto : {k_first_probes, k_probed}) {
        std::vector<BATCH> probing;
        std::vector<std::vector<size_t>> added(files);
        for (size_t f = 0; f < files; ++f) {
            probing.push_back({batches[f].jam, upto == k_first_probes && f < first.size() ? first[f] : std::vector<std::string>()});
            for (size_t a = 0; a < batches[f].runs.size(); ++a) {
                const std::vector<PLAYED>& done = probes[f][a];
                bool ended = false;
                for (size_t i = 0; i < done.size(); ++i) ended = ended || ends_the_search(done[i], probed[f][a][i]);
                added[f].push_back(0);
                for (size_t i = done.size(); !ended && i < upto && i < probed[f][a].size(); ++i, ++added[f][a])
                    probing[f].runs.push_back(probe_run(batches[f].runs[a], probed[f][a][i]));
            }
        }
        const auto more = play_nonempty(probing, dir);
        for (size_t f = 0; f < files; ++f) {
            size_t k = 0;
            if (upto == k_first_probes && f < first.size())
                for (; k < first[f].size(); ++k) first_played[f].push_back(more[f][k]);
            for (size_t a = 0; a < batches[f].runs.size(); ++a)
                for (size_t i = 0; i < added[f][a]; ++i) probes[f][a].push_back(more[f][k++]);
        }
    }
}

}  // namespace stapl_play

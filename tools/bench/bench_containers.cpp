/* bench_containers.exe: the typed-structure library's ordered tree and hash set
 * against the C++ standard containers, measured side by side in one run.
 *
 * The same 100 000 keys (a fixed pseudo-random permutation, so every run inserts,
 * finds and removes in the same order) go through insert, find and remove in each
 * container; each figure is the best of five rounds, printed with its baseline and
 * the ratio. Items are integers carried in the item pointer, as the library's own
 * users keep small records by pointer: the comparison is of the containers, not of
 * allocating the items. Run by scripts/bench.sh; never part of the test suite. */
#include <windows.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_set>
#include <vector>

#include "ghash.h"
#include "gtree.h"

namespace {

const int KEYS = 100000;
const int ROUNDS = 5;

std::vector<uintptr_t> make_keys()
{
    std::vector<uintptr_t> keys(KEYS);
    for (int i = 0; i < KEYS; i++)
        keys[i] = (uintptr_t)i + 1; /* 0 would be the null item */
    uint32_t state = 12345;
    for (int i = KEYS - 1; i > 0; i--) {
        state = state * 1103515245u + 12345u;
        std::swap(keys[i], keys[(state >> 8) % (uint32_t)(i + 1)]);
    }
    return keys;
}

int key_cmp(struct gtree *, const void *a, const void *b)
{
    uintptr_t x = (uintptr_t)a, y = (uintptr_t)b;
    return x < y ? -1 : x > y ? 1 : 0;
}
uint32_t key_hash(struct ghash *, const void *p) { return (uint32_t)(uintptr_t)p * 2654435761u; }
int key_equal(struct ghash *, const void *a, const void *b) { return a == b; }

double now_us()
{
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * 1e6 / (double)frequency.QuadPart;
}

/* Microseconds of the fastest of ROUNDS runs of one phase; setup runs untimed before
 * each round and teardown after it. */
double best(const std::function<void()> &setup, const std::function<void()> &phase,
            const std::function<void()> &teardown)
{
    double fastest = 1e300;
    for (int r = 0; r < ROUNDS; r++) {
        setup();
        double t0 = now_us();
        phase();
        fastest = std::min(fastest, now_us() - t0);
        teardown();
    }
    return fastest;
}

long sink; /* keeps the finds from being optimised away */

void report(const char *what, double ours, double baseline, const char *baseline_name)
{
    printf("%-22s %10.0f us   %-20s %10.0f us   ratio %5.2f\n", what, ours, baseline_name, baseline,
           baseline > 0 ? ours / baseline : 0.0);
}

void bench_tree(const std::vector<uintptr_t> &keys)
{
    struct gtree *tree = nullptr;
    std::set<uintptr_t> set;
    auto make = [&] { tree = gtree_create(nullptr, "bench_tree", key_cmp, nullptr, nullptr, nullptr); };
    auto fill = [&] {
        make();
        for (uintptr_t k : keys)
            gtree_put(tree, (void *)k);
    };
    auto drop = [&] { gtree_destroy(&tree); };
    auto set_fill = [&] {
        set.clear();
        for (uintptr_t k : keys)
            set.insert(k);
    };
    auto nothing = [] {};

    double ins = best(make, [&] { for (uintptr_t k : keys) gtree_put(tree, (void *)k); }, drop);
    double std_ins = best([&] { set.clear(); }, [&] { for (uintptr_t k : keys) set.insert(k); }, nothing);
    report("tree insert", ins, std_ins, "std::set insert");

    double find = best(fill, [&] { for (uintptr_t k : keys) sink += gtree_get(tree, (void *)k) != nullptr; }, drop);
    double std_find = best(set_fill, [&] { for (uintptr_t k : keys) sink += (long)set.count(k); }, nothing);
    report("tree find", find, std_find, "std::set find");

    double rem = best(fill, [&] { for (uintptr_t k : keys) gtree_remove(tree, (void *)k); }, drop);
    double std_rem = best(set_fill, [&] { for (uintptr_t k : keys) set.erase(k); }, nothing);
    report("tree remove", rem, std_rem, "std::set erase");
}

void bench_hash(const std::vector<uintptr_t> &keys)
{
    struct ghash *hash = nullptr;
    std::unordered_set<uintptr_t> set;
    auto make = [&] { hash = ghash_create(nullptr, 0, 0, "bench_hash", key_hash, key_equal, nullptr, nullptr); };
    auto fill = [&] {
        make();
        for (uintptr_t k : keys)
            ghash_put(hash, (void *)k);
    };
    auto drop = [&] { ghash_destroy(&hash); };
    auto set_fill = [&] {
        set.clear();
        for (uintptr_t k : keys)
            set.insert(k);
    };
    auto nothing = [] {};

    double ins = best(make, [&] { for (uintptr_t k : keys) ghash_put(hash, (void *)k); }, drop);
    double std_ins = best([&] { set = std::unordered_set<uintptr_t>(); }, [&] { for (uintptr_t k : keys) set.insert(k); },
                          nothing);
    report("hash insert", ins, std_ins, "unordered_set insert");

    double find = best(fill, [&] { for (uintptr_t k : keys) sink += ghash_get(hash, (void *)k) != nullptr; }, drop);
    double std_find = best(set_fill, [&] { for (uintptr_t k : keys) sink += (long)set.count(k); }, nothing);
    report("hash find", find, std_find, "unordered_set find");

    double rem = best(fill, [&] { for (uintptr_t k : keys) ghash_remove(hash, (void *)k); }, drop);
    double std_rem = best(set_fill, [&] { for (uintptr_t k : keys) set.erase(k); }, nothing);
    report("hash remove", rem, std_rem, "unordered_set erase");
}

} // namespace

int main()
{
    std::vector<uintptr_t> keys = make_keys();
    printf("%d keys, best of %d rounds; ratio = ours / standard container\n", KEYS, ROUNDS);
    bench_tree(keys);
    bench_hash(keys);
    return sink == -1; /* never: the finds must be used */
}

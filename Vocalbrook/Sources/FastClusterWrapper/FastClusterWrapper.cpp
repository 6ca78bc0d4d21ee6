#include "FastClusterWrapper.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

// Our own port of the generic linkage with lazy nearest-neighbour candidates (Müllner, "Modern
// hierarchical, agglomerative clustering algorithms", 2011, Figure 3) for the centroid method.
// Distances are squared Euclidean until the output; ties keep the smaller node id and the heap's
// exchange rules are fixed, so one input always gives one merge order.
namespace {

struct NanError : std::runtime_error {
    NanError() : std::runtime_error("NaN distance") {}
};

using Index = std::size_t;

// Σ (a − b)² in coordinate order, accumulated with fused multiply-add. The clone for CPUs with FMA
// inlines the instruction; the default one calls the library's fma: one result either way, since
// fma rounds once on both paths.
__attribute__((target_clones("fma", "default"))) double squaredDistance(const double* a, const double* b, Index d)
{
    double sum = 0.0;
    for (Index k = 0; k < d; ++k) {
        const double diff = a[k] - b[k];
        sum = std::fma(diff, diff, sum);
    }
    return sum;
}

class CentroidDissimilarity {
public:
    CentroidDissimilarity(const double* data, Index n, Index d)
        : m_data(data), m_n(n), m_d(d), m_centroids((n - 1) * d, 0.0), m_members(2 * n - 1, 0.0)
    {
        for (Index i = 0; i < n; ++i) m_members[i] = 1.0;
    }

    const double* point(Index node) const { return node < m_n ? m_data + node * m_d : &m_centroids[(node - m_n) * m_d]; }

    double squared(Index a, Index b) const
    {
        const double sum = squaredDistance(point(a), point(b), m_d);
        if (std::isnan(sum)) throw NanError{};
        return sum;
    }

    void merge(Index x, Index y, Index z)
    {
        const double* px = point(x);
        const double* py = point(y);
        double* pz = &m_centroids[(z - m_n) * m_d];
        const double mx = m_members[x];
        const double my = m_members[y];
        const double total = mx + my;
        for (Index k = 0; k < m_d; ++k) pz[k] = std::fma(px[k], mx, py[k] * my) / total;
        m_members[z] = total;
    }

private:
    const double* m_data;
    Index m_n;
    Index m_d;
    std::vector<double> m_centroids;
    std::vector<double> m_members;
};

// Node ids in increasing order; a successor of 0 marks a removed node.
class ActiveList {
public:
    explicit ActiveList(Index size) : m_succ(size), m_pred(size)
    {
        for (Index i = 0; i < size; ++i) {
            m_succ[i] = i + 1;
            m_pred[i] = i == 0 ? 0 : i - 1;
        }
    }
    Index start() const { return m_start; }
    Index next(Index i) const { return m_succ[i]; }
    bool isActive(Index i) const { return m_succ[i] != 0; }
    void remove(Index i)
    {
        if (i == m_start) {
            m_start = m_succ[i];
        } else {
            m_succ[m_pred[i]] = m_succ[i];
            m_pred[m_succ[i]] = m_pred[i];
        }
        m_succ[i] = 0;
    }

private:
    std::vector<Index> m_succ;
    std::vector<Index> m_pred;
    Index m_start = 0;
};

// Indexed binary min-heap of node ids keyed by an outside array.
class BinaryMinHeap {
public:
    BinaryMinHeap(std::vector<double>& keys, Index capacity, Index nodes)
        : m_keys(keys), m_heap(capacity), m_position(nodes)
    {
    }

    // Positions 0..count−1 hold nodes first..first+count−1, then a bottom-up build.
    void build(Index first, Index count)
    {
        m_size = count;
        for (Index i = 0; i < count; ++i) {
            m_heap[i] = first + i;
            m_position[first + i] = i;
        }
        if (count > 1)
            for (Index i = count / 2; i-- > 0;) siftDown(i);
    }

    Index top() const { return m_heap[0]; }
    Index positionOf(Index node) const { return m_position[node]; }

    void siftDown(Index i)
    {
        for (Index j = 2 * i + 1; j < m_size; j = 2 * i + 1) {
            if (key(j) >= key(i)) {
                ++j;
                if (j >= m_size || key(j) >= key(i)) break;
            } else if (j + 1 < m_size && key(j + 1) < key(j)) {
                ++j;
            }
            exchange(i, j);
            i = j;
        }
    }

    void siftUp(Index i)
    {
        while (i > 0) {
            const Index parent = (i - 1) / 2;
            if (!(key(i) < key(parent))) break;
            exchange(i, parent);
            i = parent;
        }
    }

    void remove(Index node)
    {
        --m_size;
        const Index position = m_position[node];
        if (position == m_size) return;
        const Index last = m_heap[m_size];
        m_heap[position] = last;
        m_position[last] = position;
        if (m_keys[last] <= m_keys[node]) siftUp(position);
        else siftDown(position);
    }

    void replace(Index oldNode, Index newNode, double key)
    {
        const Index position = m_position[oldNode];
        m_heap[position] = newNode;
        m_position[newNode] = position;
        const double oldKey = m_keys[oldNode];
        m_keys[newNode] = key;
        if (key <= oldKey) siftUp(position);
        else siftDown(position);
    }

private:
    double key(Index position) const { return m_keys[m_heap[position]]; }
    void exchange(Index a, Index b)
    {
        std::swap(m_heap[a], m_heap[b]);
        m_position[m_heap[a]] = a;
        m_position[m_heap[b]] = b;
    }

    std::vector<double>& m_keys;
    std::vector<Index> m_heap;
    std::vector<Index> m_position;
    Index m_size = 0;
};

struct Merge {
    Index x;
    Index y;
    double squaredDistance;
};

void centroidLinkage(const double* data, Index n, Index d, double* output)
{
    CentroidDissimilarity dissimilarity(data, n, d);
    std::vector<Index> candidate(2 * n - 2, 0);
    std::vector<double> candidateDistance(2 * n - 2, std::numeric_limits<double>::infinity());
    ActiveList active(2 * n);

    for (Index i = 1; i < n; ++i) {
        Index best = 0;
        double bestDistance = dissimilarity.squared(i, 0);
        for (Index j = 1; j < i; ++j) {
            const double distance = dissimilarity.squared(i, j);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = j;
            }
        }
        candidate[i] = best;
        candidateDistance[i] = bestDistance;
    }

    BinaryMinHeap heap(candidateDistance, n - 1, 2 * n - 2);
    heap.build(1, n - 1);

    // The first smallest squared distance from `node` to the active nodes below `limit`.
    const auto nearestBelow = [&](Index node, Index limit) {
        Index best = active.start();
        double bestDistance = dissimilarity.squared(node, best);
        for (Index j = active.next(best); j < limit; j = active.next(j)) {
            const double distance = dissimilarity.squared(node, j);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = j;
            }
        }
        candidate[node] = best;
        return bestDistance;
    };

    std::vector<Merge> merges;
    merges.reserve(n - 1);
    std::vector<double> leafCount(2 * n - 1, 1.0);
    for (Index step = 0; step + 1 < n; ++step) {
        const Index z = n + step;
        Index x = heap.top();
        while (!active.isActive(candidate[x])) {
            candidateDistance[x] = nearestBelow(x, x);
            heap.siftDown(heap.positionOf(x));
            x = heap.top();
        }
        const Index y = candidate[x];
        merges.push_back({x, y, candidateDistance[x]});
        leafCount[z] = leafCount[x] + leafCount[y];

        const bool yWasStart = y == active.start();
        active.remove(x);
        active.remove(y);
        if (step + 2 < n) {
            dissimilarity.merge(x, y, z);
            const double zDistance = nearestBelow(z, z);
            heap.remove(yWasStart ? active.start() : y);
            heap.replace(x, z, zDistance);
        }
    }

    for (Index s = 0; s < merges.size(); ++s) {
        const auto& merge = merges[s];
        double* row = output + 4 * s;
        row[0] = static_cast<double>(std::min(merge.x, merge.y));
        row[1] = static_cast<double>(std::max(merge.x, merge.y));
        row[2] = std::sqrt(merge.squaredDistance);
        row[3] = leafCount[n + s];
    }
}

}  // namespace

extern "C" uint32_t fastcluster_compute_centroid_linkage(const double* data, size_t n, size_t d, double* output,
                                                         size_t outputLength)
{
    if (data == nullptr || output == nullptr) return 1;
    if (n == 0) return 0;
    if (d == 0) return 1;
    constexpr size_t limit = size_t{1} << 31;
    if (n >= limit || d >= limit) return 2;
    if (outputLength < 4 * (n - 1)) return 3;
    if (n == 1) return 0;
    try {
        centroidLinkage(data, n, d, output);
        return 0;
    } catch (const std::bad_alloc&) {
        return 4;
    } catch (const std::exception&) {
        return 5;
    } catch (...) {
        return 255;
    }
}

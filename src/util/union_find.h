// Union-find over positions: finding compresses the path, joining makes j's root point to i's.
#pragma once

#include <cstddef>
#include <numeric>
#include <vector>

namespace vorda {

struct UnionFind {
  std::vector<std::size_t> parent;
  explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::size_t{0}); }
  std::size_t find(std::size_t x) {
    std::size_t root = x;
    while (parent[root] != root) root = parent[root];
    while (parent[x] != root) {
      std::size_t next = parent[x];
      parent[x] = root;
      x = next;
    }
    return root;
  }
  void join(std::size_t i, std::size_t j) {
    std::size_t ri = find(i), rj = find(j);
    if (ri != rj) parent[rj] = ri;
  }
};

}  // namespace vorda

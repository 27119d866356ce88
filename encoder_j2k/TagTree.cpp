/*
 * Codes per-leaf integers through a tree of minimums, so that neighbouring leaves share the bits
 * spent on their common lower bound. Init shapes and clears the nodes, SetValue carries each value
 * towards the root, and Encode then writes only what earlier calls have not sent. Values must be
 * set before the first Encode, because written bits depend on the inner minimums.
 */
#include "encoder_j2k/TagTree.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "encoder_j2k/CodestreamBuffer.h"
#include "encoder_j2k/Tier2Trace.h"

namespace {

// Node count of a tree over w x h leaves; levels halve (rounding up) down to one node.
int64_t CountNodes(int64_t w, int64_t h) {
  // Both sides must be at least 1: a side of 0 stays 0 and the loop would not end. For 3 x 2
  // leaves the sum is 6 + 2 + 1 = 9.
  int64_t n = 0;
  for (;;) {
    n += w * h;
    if (w == 1 && h == 1) return n;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
}

}  // namespace

TagTree::TagTree(TraceContext* trace) : trace_(trace) {
  nodes_ = new (std::nothrow) TagTreeNode[1];
  if (!nodes_) {
    TraceTier2Line(trace_, "ERROR: Cannot allocate memory for nodes in TagTree::TagTree()");
    return;
  }
  nodeCount_ = capacity_ = 1;
  Link();
  Clear();
}

TagTree::~TagTree() { delete[] nodes_; }

void TagTree::FreeNodes() {
  delete[] nodes_;
  nodes_ = nullptr;
  nodeCount_ = capacity_ = 0;
}

void TagTree::Init(int32_t width, int32_t height) {
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  if (nodes_ == nullptr || width != width_ || height != height_) {
    const int64_t count = CountNodes(width, height);
    if (count > capacity_) {
      delete[] nodes_;
      nodes_ = count <= INT32_MAX ? new (std::nothrow) TagTreeNode[static_cast<size_t>(count)] : nullptr;
      if (!nodes_) {
        TraceTier2Line(trace_, "ERROR: Cannot allocate memory for nodes in TagTree::Init()\n");
        nodeCount_ = capacity_ = 0;
        return;
      }
      capacity_ = static_cast<int32_t>(count);
    }
    width_ = width;
    height_ = height;
    nodeCount_ = static_cast<int32_t>(count);
    // Parent positions depend on the shape, so a reused array needs linking again too.
    Link();
  }
  Clear();
}

void TagTree::Link() {
  int32_t w = width_, h = height_;
  int32_t level = 0;  // first node of the current level
  while (w > 1 || h > 1) {
    const int32_t pw = (w + 1) / 2, ph = (h + 1) / 2;
    const int32_t next = level + w * h;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        nodes_[level + y * w + x].parent = &nodes_[next + (y / 2) * pw + x / 2];
      }
    }
    level = next;
    w = pw;
    h = ph;
  }
  nodes_[level].parent = nullptr;
}

void TagTree::Clear() {
  for (int32_t i = 0; i < nodeCount_; ++i) {
    nodes_[i].value = kTagTreeUnset;
    nodes_[i].low = 0;
    nodes_[i].known = 0;
  }
}

void TagTree::SetValue(int32_t leaf, int32_t value) {
  // No ancestor exceeds its descendants, so the climb can stop at the first node that is already
  // low enough.
  for (TagTreeNode* n = &nodes_[leaf]; n && n->value > value; n = n->parent) n->value = value;
}

void TagTree::Encode(CodestreamBuffer& buffer, int32_t leaf, int32_t threshold) {
  TagTreeNode* path[kTagTreeMaxLevels];
  int32_t depth = 0;
  for (TagTreeNode* n = &nodes_[leaf]; n; n = n->parent) path[depth++] = n;

  int32_t low = 0;
  for (int32_t i = depth - 1; i >= 0; --i) {
    TagTreeNode* node = path[i];
    // A parent's bound holds for its children, so they need no bits for it.
    if (node->low < low) {
      node->low = low;
    } else {
      low = node->low;
    }
    while (low < threshold) {
      // With value 2 on a fresh single node, threshold 2 writes 0, 0 and leaves the value open; a
      // later threshold 3 adds the 1, and repeating it writes nothing.
      if (low >= node->value) {
        if (!node->known) {
          buffer.WriteBit(1);
          node->known = 1;
        }
        break;
      }
      buffer.WriteBit(0);
      ++low;
    }
    node->low = low;
  }
}

// Tag tree of ITU-T T.800 B.10.2, encoder side: codes code-block inclusion and zero
// bit-plane counts of one band of a packet.
#pragma once

#include <stdint.h>

class CodestreamBuffer;
class TraceContext;

struct TagTreeNode {
  TagTreeNode* parent;  // null at the root
  int32_t value;        // kTagTreeUnset until set by the packet writer
  int32_t low;          // lower bound already coded
  int32_t known;        // 1 once the value has been signalled
};

constexpr int32_t kTagTreeUnset = 999;  // above every threshold in use
constexpr int32_t kTagTreeMaxLevels = 32;

class TagTree {
 public:
  // A 1 x 1 tree. On allocation failure the tree has no nodes (Nodes() is null) and the
  // failure is traced to trace (when given).
  explicit TagTree(TraceContext* trace = nullptr);
  ~TagTree();
  TagTree(const TagTree&) = delete;
  TagTree& operator=(const TagTree&) = delete;

  // Shapes the tree for width x height leaves (both >= 1) and clears every node. The node
  // array only grows; when growing fails the tree is left without nodes (traced).
  void Init(int32_t width, int32_t height);

  // Codes leaf (raster index) up to threshold into buffer. Requires nodes.
  void Encode(CodestreamBuffer& buffer, int32_t leaf, int32_t threshold);

  // Lowers the value of leaf and of its ancestors to at most value (the minimum rule that
  // makes each inner node the smallest value below it).
  void SetValue(int32_t leaf, int32_t value);

  // Every node back to value kTagTreeUnset, low 0, known 0.
  void Clear();

  // Frees the node array (the tree then has no nodes until the next Init grows it).
  void FreeNodes();

  TagTreeNode* Nodes() const { return nodes_; }
  int32_t NodeCount() const { return nodeCount_; }
  int32_t Capacity() const { return capacity_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

 private:
  void Link();

  TraceContext* trace_;
  int32_t width_ = 1, height_ = 1;
  int32_t nodeCount_ = 0;
  TagTreeNode* nodes_ = nullptr;  // leaves first (raster order), then coarser levels, root last
  int32_t capacity_ = 0;
};

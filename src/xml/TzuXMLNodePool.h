#pragma once

// Internal: fixed-size blocks for the nodes of one document. Loading a tree
// allocates thousands of nodes; taking them from slabs, and reusing freed
// ones on the next load, spares the general allocator. A node may be taken
// out of its document (TzuXMLNode::Extract) and outlive it, so the pool
// lives while its document or any node taken from it does: the document
// gives it up with Release, and the last of them to go frees it. Like the
// tree itself the pool is used by one thread at a time. Sanitizer builds
// allocate every node on its own, so that use after free stays visible.

#include <cstddef>
#include <memory>
#include <vector>

#include "xml/TzuXML.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_XML_NO_POOL 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_XML_NO_POOL 1
#endif

namespace velmora {

class TzuXMLNodePool {
public:
    TzuXMLNodePool() = default;
    TzuXMLNodePool(const TzuXMLNodePool&) = delete;
    TzuXMLNodePool& operator=(const TzuXMLNodePool&) = delete;

    // The document lets go; the pool goes now or with its last node.
    void Release() noexcept {
        m_owned = false;
        if (m_live == 0) delete this;
    }

    // A new empty node owned by the caller; deleting it returns the block.
    std::unique_ptr<TzuXMLNode> NewNode() {
#ifdef VELMORA_XML_NO_POOL
        return std::make_unique<TzuXMLNode>();
#else
        if (!m_free) Grow();
        Block* block = m_free;
        m_free = block->next;
        auto* node = ::new (static_cast<void*>(block)) TzuXMLNode();
        node->m_pool = this;
        ++m_live;
        return std::unique_ptr<TzuXMLNode>(node);
#endif
    }

    void Free(void* memory) noexcept {
        auto* block = static_cast<Block*>(memory);
        block->next = m_free;
        m_free = block;
        if (--m_live == 0 && !m_owned) delete this;
    }

private:
    union Block {
        Block* next;
        alignas(TzuXMLNode) unsigned char storage[sizeof(TzuXMLNode)];
    };

    void Grow() {
        // Left uninitialised: every block is threaded onto the free list here
        // and constructed when taken.
        auto slab = std::make_unique_for_overwrite<Block[]>(m_slabSize);
        for (std::size_t i = 0; i < m_slabSize; ++i) {
            slab[i].next = m_free;
            m_free = &slab[i];
        }
        m_slabs.push_back(std::move(slab));
    }

    ~TzuXMLNodePool() = default;

    std::vector<std::unique_ptr<Block[]>> m_slabs;
    Block* m_free = nullptr;
    std::size_t m_live = 0; // nodes taken and not yet freed
    bool m_owned = true;    // the document still holds the pool
    // Small slabs: a document wastes at most one slab's unused part.
    static constexpr std::size_t m_slabSize = 64;
};

} // namespace velmora

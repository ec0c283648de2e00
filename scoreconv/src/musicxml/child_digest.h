// What a reader of a score's children reads of each child besides walking it,
// done where the child is parsed (on a worker thread, or on the calling
// thread for the one reader).
#pragma once

#include <libxml/tree.h>

#include <any>
#include <functional>
#include <memory>
#include <utility>

namespace scoreconv {

// One child's digest. A worker that parses the child hands it each element
// of the child as the parser ends it (its subtree complete and still in the
// cache, where a part's document is many times larger than the cache), then
// the child itself once it is whole. Its calls may throw std::bad_alloc only;
// a digest that threw is dropped, and the caller reads the child itself.
class CChildDigest {
public:
    virtual ~CChildDigest() = default;
    // An element child of the child, whole.
    virtual void grandchild(const xmlNode* node) = 0;
    // What the digest made of the child.
    virtual std::any finish(const xmlNode* child) = 0;
};

// Makes a child's digest; empty: no digest.
using ChildDigestMaker = std::function<std::unique_ptr<CChildDigest>()>;

// A digest that reads the whole child once it is whole.
inline ChildDigestMaker wholeChildDigest(std::function<std::any(const xmlNode* child)> read) {
    class Whole final : public CChildDigest {
    public:
        explicit Whole(std::function<std::any(const xmlNode*)> read) : read_(std::move(read)) {}
        void grandchild(const xmlNode*) override {}
        std::any finish(const xmlNode* child) override { return read_(child); }

    private:
        std::function<std::any(const xmlNode*)> read_;
    };
    return [read = std::move(read)]() -> std::unique_ptr<CChildDigest> { return std::make_unique<Whole>(read); };
}

// Runs a digest over a child that is whole already.
inline std::any digestWholeChild(CChildDigest& digest, const xmlNode* child) {
    for (const xmlNode* c = child->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) digest.grandchild(c);
    }
    return digest.finish(child);
}

}  // namespace scoreconv

#include "ovlib/RefObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/TestUtils.h"

using namespace ovlib;

namespace {

std::vector<std::string> events;

// A counted object that may link to another one and reports what happens to it.
class TProbe : public TRefObject {
public:
    explicit TProbe(std::string tag, const char* className = "TProbe") : TRefObject(className), tag_(std::move(tag)) {}
    ~TProbe() override {
        events.push_back("free " + tag_);
        if (keepSelf) AddRef();  // a faulty destructor that takes a reference and keeps it
        try {
            ReleaseRef(link);
        } catch (...) {
        }
    }
    void ReleaseLinks() override {
        events.push_back("links " + tag_);
        if (failLinks) throw rtl::Exception("links failed");
        ReleaseRef(link);
    }
    TObject* link = nullptr;
    bool keepSelf = false;
    bool failLinks = false;

private:
    std::string tag_;
};

class TPlain : public TObject {
public:
    explicit TPlain(bool* freed) : freed_(freed) {}
    ~TPlain() override { *freed_ = true; }

private:
    bool* freed_;
};

template <typename F>
std::string AssertionText(F f) {
    try {
        f();
    } catch (const rtl::EAssertionFailed& e) {
        return e.Message();
    }
    return "no assertion";
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class RefObjects : public ::testing::Test {
protected:
    void SetUp() override { events.clear(); }
};

}  // namespace

TEST_F(RefObjects, InstancesAreRegisteredByClassNameUntilDestroyed) {
    EXPECT_FALSE(RefObjectRegistryExists());
    auto* a = new TProbe("a", "TProgConfig");
    auto* b = new TProbe("b", "TConfigElement");
    auto* c = new TProbe("c", "TProgConfig");
    auto* d = new TRefObject;
    EXPECT_EQ(a->RefCount(), 0);
    EXPECT_EQ(a->SafeClassName(), "TProgConfig");
    EXPECT_EQ(RefObjectClassNames(), (std::vector<std::string>{"TConfigElement", "TProgConfig", "TRefObject"}));
    EXPECT_EQ(RefObjectInstances("tprogconfig"), (std::vector<TRefObject*>{a, c}));  // case is ignored
    EXPECT_EQ(RefObjectInstances("TRefObject"), (std::vector<TRefObject*>{d}));

    TRefObject::Free(a);
    EXPECT_EQ(RefObjectInstances("TProgConfig"), (std::vector<TRefObject*>{c}));
    TRefObject::Free(c);
    EXPECT_EQ(RefObjectClassNames(), (std::vector<std::string>{"TConfigElement", "TRefObject"}));
    TRefObject::Free(b);
    TRefObject::Free(d);
    EXPECT_FALSE(RefObjectRegistryExists());

    auto* e = new TProbe("e");
    EXPECT_EQ(RefObjectClassNames(), (std::vector<std::string>{"TProbe"}));
    TRefObject::Free(e);
    TRefObject::Free(nullptr);
    EXPECT_FALSE(RefObjectRegistryExists());
}

TEST_F(RefObjects, DestroyingAnyInstanceKeepsTheOthersInRegistrationOrder) {
    struct Case {
        std::vector<int> order;  // indexes of the instances, in the order they are destroyed
    } cases[] = {{{0, 1, 2, 3}}, {{3, 2, 1, 0}}, {{1, 2, 0, 3}}, {{2, 0, 3, 1}}};
    for (const Case& c : cases) {
        std::vector<TRefObject*> live;
        for (int i = 0; i < 4; ++i) live.push_back(new TProbe(std::to_string(i)));
        std::vector<TRefObject*> all = live;
        for (int k : c.order) {
            live.erase(std::find(live.begin(), live.end(), all[k]));
            TRefObject::Free(all[k]);
            EXPECT_EQ(RefObjectInstances("TProbe"), live);
            if (live.size() == 2) {  // a later registration goes to the end
                auto* extra = new TProbe("x");
                std::vector<TRefObject*> expected = live;
                expected.push_back(extra);
                EXPECT_EQ(RefObjectInstances("TProbe"), expected);
                TRefObject::Free(extra);
            }
        }
        EXPECT_FALSE(RefObjectRegistryExists());
    }
}

TEST_F(RefObjects, NamesThatDifferInCaseOnlyShareOneClass) {
    static const char upper[] = "TPROBE";
    auto* a = new TProbe("a");
    auto* b = new TProbe("b", upper);
    auto* c = new TProbe("c");
    EXPECT_EQ(RefObjectClassNames(), (std::vector<std::string>{"TProbe"}));
    EXPECT_EQ(RefObjectInstances("TPROBE"), (std::vector<TRefObject*>{a, b, c}));
    EXPECT_EQ(b->SafeClassName(), "TPROBE");
    TRefObject::Free(a);
    TRefObject::Free(c);
    TRefObject::Free(b);
    EXPECT_FALSE(RefObjectRegistryExists());
    // The class went with its last instance: the next one files it under its own spelling.
    auto* d = new TProbe("d", upper);
    EXPECT_EQ(RefObjectClassNames(), (std::vector<std::string>{"TPROBE"}));
    auto* e = new TProbe("e");
    EXPECT_EQ(RefObjectInstances("TProbe"), (std::vector<TRefObject*>{d, e}));
    TRefObject::Free(d);
    TRefObject::Free(e);
    EXPECT_FALSE(RefObjectRegistryExists());
}

TEST_F(RefObjects, FreeingAReferencedInstanceFailsAndLeavesItIntact) {
    auto* a = new TProbe("a");
    a->AddRef();
    try {
        TRefObject::Free(a);
        ADD_FAILURE();
    } catch (const EInvalidPointer& e) {
        EXPECT_EQ(e.Message(), "Invalid pointer operation");
    }
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(RefObjectInstances("TProbe"), (std::vector<TRefObject*>{a}));
    a->Release();
    EXPECT_EQ(events, (std::vector<std::string>{"free a"}));
    EXPECT_FALSE(RefObjectRegistryExists());
}

TEST_F(RefObjects, AReferenceLeftByADestructorFailsTheAssertion) {
    auto* a = new TProbe("a", "TLeaky");
    a->keepSelf = true;
    a->AddRef();
    std::string text = AssertionText([&] { a->Release(); });
    EXPECT_TRUE(StartsWith(text, "Уничтожение объекта на которые имеются внешние ссылки \"TLeaky\" (RefObjects.cpp, line "))
        << text;
    EXPECT_FALSE(RefObjectRegistryExists());  // out of the registry; its memory stays allocated
    // The next destruction is not blamed for it.
    auto* b = new TProbe("b");
    TRefObject::Free(b);
    EXPECT_EQ(events, (std::vector<std::string>{"free a", "free b"}));
}

TEST_F(RefObjects, DroppingAnUnreferencedInstanceFailsBeforeAnythingIsReleased) {
    auto* a = new TProbe("a", "TProgConfig");
    TObject* var = a;
    const std::string expected = "Объект не инициализирован, имя класса \"TProgConfig\" (RefObjects.cpp, line ";
    std::string texts[] = {AssertionText([&] { FreeRefObject(var); }), AssertionText([&] { ReleaseRef(var); }),
                           AssertionText([&] { a->Release(); })};
    for (const std::string& text : texts) EXPECT_TRUE(StartsWith(text, expected)) << text;
    EXPECT_EQ(testing_support::Hex(texts[0].substr(0, 6)), "CE E1 FA E5 EA F2");  // Windows-1251 text
    EXPECT_EQ(var, a);
    EXPECT_TRUE(events.empty());  // neither links released nor freed
    EXPECT_EQ(a->RefCount(), 0);
    TRefObject::Free(a);
}

TEST_F(RefObjects, HelpersOnNilAndPlainObjects) {
    TObject* nil = nullptr;
    FreeRefObject(nil);
    ReleaseRef(nil);
    EXPECT_EQ(nil, nullptr);

    bool freed = false;
    TPlain plain(&freed);
    TObject* var = nullptr;
    AssignRef(var, &plain);  // no count to take
    EXPECT_EQ(var, &plain);
    ReleaseRef(var);
    EXPECT_EQ(var, nullptr);
    EXPECT_FALSE(freed);

    bool heapFreed = false;
    TObject* heap = new TPlain(&heapFreed);
    FreeRefObject(heap);
    EXPECT_EQ(heap, nullptr);
    EXPECT_TRUE(heapFreed);
}

TEST_F(RefObjects, AssignRefTakesAReferenceWithoutReleasingThePreviousValue) {
    auto* a = new TProbe("a");
    auto* b = new TProbe("b");
    TProbe* var = nullptr;
    AssignRef(var, a);
    AssignRef(var, b);
    EXPECT_EQ(var, b);
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(b->RefCount(), 1);
    ReleaseRef(var);
    EXPECT_EQ(var, nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"free b"}));
    a->Release();
}

TEST_F(RefObjects, AnInstanceWithTwoHoldersSurvivesOneFree) {
    auto* a = new TProbe("a");
    TProbe* first = nullptr;
    TProbe* second = nullptr;
    AssignRef(first, a);
    AssignRef(second, a);
    FreeRefObject(first);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"links a"}));
    EXPECT_EQ(a->RefCount(), 1);
    ReleaseRef(second);
    EXPECT_EQ(events, (std::vector<std::string>{"links a", "free a"}));
}

TEST_F(RefObjects, FreeRefObjectBreaksACycle) {
    auto* config = new TProbe("config");
    auto* element = new TProbe("element");
    TProbe* holder = nullptr;
    AssignRef(holder, config);
    AssignRef(config->link, static_cast<TObject*>(element));
    AssignRef(element->link, static_cast<TObject*>(config));
    FreeRefObject(holder);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"links config", "free element", "free config"}));
    EXPECT_FALSE(RefObjectRegistryExists());
}

TEST_F(RefObjects, FailingReleaseLinksKeepsTheCallersReference) {
    auto* a = new TProbe("a");
    TProbe* holder = nullptr;
    AssignRef(holder, a);
    a->failLinks = true;
    EXPECT_THROW(FreeRefObject(holder), rtl::Exception);
    EXPECT_EQ(holder, a);
    EXPECT_EQ(a->RefCount(), 1);
    a->failLinks = false;
    FreeRefObject(holder);
    EXPECT_EQ(events, (std::vector<std::string>{"links a", "links a", "free a"}));
}

// The owner lets a linked pair go as FreeRefObject does, once, wherever it was moved to.
TEST_F(RefObjects, AnOwnerFreesWhatItOwnsOnceAfterMoves) {
    auto* config = new TProbe("config");
    auto* element = new TProbe("element");
    {
        RefObjectOwner<TProbe> owner(config);
        EXPECT_EQ(config->RefCount(), 1);
        AssignRef(config->link, static_cast<TObject*>(element));
        AssignRef(element->link, static_cast<TObject*>(config));
        RefObjectOwner<TProbe> moved(std::move(owner));
        EXPECT_FALSE(owner);
        RefObjectOwner<TProbe> assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.get(), config);
        EXPECT_TRUE(events.empty());
    }
    EXPECT_EQ(events, (std::vector<std::string>{"links config", "free element", "free config"}));
    EXPECT_FALSE(RefObjectRegistryExists());

    // Assigning over an owner lets its object go first; a second holder keeps it alive, links broken.
    events.clear();
    auto* kept = new TProbe("kept");
    TProbe* other = nullptr;
    AssignRef(other, kept);
    RefObjectOwner<TProbe> owner(kept);
    owner = RefObjectOwner<TProbe>(new TProbe("next"));
    EXPECT_EQ(events, (std::vector<std::string>{"links kept"}));
    EXPECT_EQ(kept->RefCount(), 1);
    ReleaseRef(other);
    owner.reset();
    EXPECT_FALSE(owner);
    EXPECT_EQ(events, (std::vector<std::string>{"links kept", "free kept", "links next", "free next"}));
}

// A failing release is raised from reset() (the owner is empty afterwards) and never from the destructor.
TEST_F(RefObjects, AnOwnersFailingReleaseIsRaisedFromResetOnly) {
    auto* a = new TProbe("a");
    a->failLinks = true;
    {
        RefObjectOwner<TProbe> owner(a);
        EXPECT_THROW(owner.reset(), rtl::Exception);
        EXPECT_FALSE(owner);
    }
    auto* b = new TProbe("b");
    b->failLinks = true;
    { RefObjectOwner<TProbe> owner(b); }  // swallowed
    EXPECT_EQ(events, (std::vector<std::string>{"links a", "links b"}));
    a->Release();
    b->Release();
}

TEST_F(RefObjects, AnInstanceWithoutClassNameIsFiledAsUnknown) {
    auto* a = new TProbe("a", nullptr);
    EXPECT_EQ(a->SafeClassName(), "Не известно");
    EXPECT_EQ(RefObjectInstances("Не известно"), (std::vector<TRefObject*>{a}));
    TRefObject::Free(a);
    EXPECT_FALSE(RefObjectRegistryExists());
}

TEST_F(RefObjects, DebugInfoLines) {
    auto* a = new TProbe("a");
    a->AddRef();
    a->AddRef();
    TStringList lines;
    for (uint8_t kind : {0, 1, 2, 255}) a->GetDebugInfo(kind, lines);
    ASSERT_EQ(lines.Count(), 2);
    EXPECT_EQ(lines.Strings(0), "RefCount");
    EXPECT_EQ(lines.Strings(1), "2");
    a->Release();
    a->Release();
}

TEST_F(RefObjects, InstancesOutliveTheRegistryAtUnload) {
    auto* a = new TProbe("a");
    auto* b = new TProbe("b", "TOther");
    FinalizeRefObjects();
    EXPECT_FALSE(RefObjectRegistryExists());
    TRefObject::Free(a);  // finds no registry
    auto* c = new TProbe("c");
    EXPECT_EQ(RefObjectClassNames(), (std::vector<std::string>{"TProbe"}));
    TRefObject::Free(b);
    EXPECT_EQ(RefObjectInstances("TProbe"), (std::vector<TRefObject*>{c}));
    TRefObject::Free(c);
    EXPECT_FALSE(RefObjectRegistryExists());
    EXPECT_EQ(events, (std::vector<std::string>{"free a", "free b", "free c"}));
}

TEST_F(RefObjects, ListClearingGoesLastFirstWithOneChangePerItem) {
    struct Case {
        bool owns;
        std::vector<std::string> clearEvents;
    } cases[] = {
        {true, {"links c", "free c", "change", "links b", "free b", "change", "links a", "free a", "change"}},
        {false, {"change", "change", "change"}},
    };
    for (const Case& c : cases) {
        events.clear();
        TProbe* items[] = {new TProbe("a"), new TProbe("b"), new TProbe("c")};
        if (!c.owns)
            for (TProbe* item : items) item->AddRef();  // our own, so that the items outlive the list's
        TRefObjectList list(c.owns);
        int changes = 0;
        list.OnChange = [&](TRefObjectList* sender) {
            EXPECT_EQ(sender, &list);
            ++changes;
        };
        for (TProbe* item : items) list.Add(item);
        list.Add(nullptr);  // kept, no notification
        EXPECT_EQ(changes, 3);
        EXPECT_EQ(list.Count(), 4);
        for (TProbe* item : items) EXPECT_EQ(item->RefCount(), c.owns ? 1 : 2);
        list.OnChange = [&](TRefObjectList*) { events.push_back("change"); };
        list.Clear();
        EXPECT_EQ(events, c.clearEvents) << c.owns;
        EXPECT_EQ(list.Count(), 0);
        if (!c.owns) {
            for (TProbe* item : items) EXPECT_EQ(item->RefCount(), 1);
            for (TProbe* item : items) item->Release();
        }
        EXPECT_FALSE(RefObjectRegistryExists()) << c.owns;
    }
}

TEST_F(RefObjects, ListExtractKeepsTheReferenceAndDestructionFrees) {
    auto* a = new TProbe("a");
    auto* b = new TProbe("b");
    bool plainFreed = false;
    TObject* plain = new TPlain(&plainFreed);
    {
        TRefObjectList list(true);
        int changes = 0;
        list.Add(a);
        list.Add(b);
        list.Add(plain);
        list.OnChange = [&](TRefObjectList*) { ++changes; };
        EXPECT_EQ(list.Extract(a), a);
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(a->RefCount(), 1);  // the list's reference is now ours
        EXPECT_EQ(list.Extract(a), nullptr);
        EXPECT_EQ(list.IndexOf(b), 0);
        EXPECT_EQ(list.Items(1), plain);
        EXPECT_THROW(list.Items(2), rtl::Exception);
    }
    EXPECT_TRUE(plainFreed);
    EXPECT_EQ(events, (std::vector<std::string>{"links b", "free b"}));
    EXPECT_EQ(RefObjectInstances("TProbe"), (std::vector<TRefObject*>{a}));
    a->Release();
    EXPECT_FALSE(RefObjectRegistryExists());
}

TEST_F(RefObjects, ListRemoveDropsTheItemsReference) {
    auto* a = new TProbe("a");
    a->AddRef();  // our own
    TRefObjectList list;
    list.Add(a);
    list.Insert(0, a);
    EXPECT_EQ(a->RefCount(), 3);
    EXPECT_EQ(list.Remove(a), 0);
    EXPECT_EQ(a->RefCount(), 2);
    list.Delete(0);
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(list.Remove(a), -1);
    EXPECT_THROW(list.Delete(0), rtl::Exception);
    EXPECT_THROW(list.Insert(1, a), rtl::Exception);
    a->Release();
    EXPECT_EQ(events, (std::vector<std::string>{"free a"}));
}

TEST(SmallBlocks, BlocksOfEverySizeStayApartAndAreReused) {
    // Enough blocks to need several chunks; each filled with its own byte.
    const size_t sizes[] = {0, 1, 15, 16, 17, 100, 255, 256, 257, 5000};
    struct Block {
        unsigned char* p;
        size_t size;
    };
    std::vector<Block> blocks;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3000; ++i) {
            size_t size = sizes[i % std::size(sizes)];
            auto* p = static_cast<unsigned char*>(AllocateSmallBlock(size));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
            std::fill(p, p + size, static_cast<unsigned char>(blocks.size()));
            blocks.push_back({p, size});
        }
        // Every other block back, then new ones in their place: nothing overlaps.
        for (size_t k = 0; k < blocks.size(); k += 2) FreeSmallBlock(blocks[k].p, blocks[k].size);
        for (size_t k = 0; k < blocks.size(); k += 2) {
            blocks[k].p = static_cast<unsigned char*>(AllocateSmallBlock(blocks[k].size));
            std::fill(blocks[k].p, blocks[k].p + blocks[k].size, static_cast<unsigned char>(k));
        }
        for (size_t k = 0; k < blocks.size(); ++k)
            for (size_t b = 0; b < blocks[k].size; ++b)
                ASSERT_EQ(blocks[k].p[b], static_cast<unsigned char>(k)) << k << " " << blocks[k].size;
        // All back (the pool starts over), then the second round.
        for (const Block& b : blocks) FreeSmallBlock(b.p, b.size);
        blocks.clear();
    }
    SmallBlockString s(300, 'x');
    s += SmallBlockString("y");
    std::vector<int, SmallBlockAllocator<int>> v(1000, 7);
    EXPECT_EQ(s.size(), 301u);
    EXPECT_EQ(v[999], 7);
}

// The chunks kept once every block is back go to the system when the pool is
// told to free its spares; a block in use keeps its chunk and its bytes, and
// the pool serves new blocks afterwards.
TEST(SmallBlocks, FreeingTheSparesGivesBackTheKeptChunksOnly) {
    using testing_support::HeapBytesInUse;
    constexpr size_t kBlocks = 128 * 1024;  // 2 MB of 16-byte blocks
    std::vector<void*> blocks(kBlocks);
    FreeSpareSmallBlocks();  // what earlier tests left
    const long long start = HeapBytesInUse();
    for (void*& p : blocks) p = AllocateSmallBlock(16);
    for (void* p : blocks) FreeSmallBlock(p, 16);
    EXPECT_GE(HeapBytesInUse() - start, static_cast<long long>(kBlocks * 16));  // kept as spares

    auto* held = static_cast<unsigned char*>(AllocateSmallBlock(32));
    std::fill(held, held + 32, 0x5A);
    FreeSpareSmallBlocks();
    EXPECT_LT(HeapBytesInUse() - start, 128 * 1024);  // the held block's chunk, no more
    EXPECT_TRUE(std::all_of(held, held + 32, [](unsigned char c) { return c == 0x5A; }));

    auto* next = static_cast<unsigned char*>(AllocateSmallBlock(32));
    std::fill(next, next + 32, 0xA5);
    EXPECT_TRUE(std::all_of(held, held + 32, [](unsigned char c) { return c == 0x5A; }));
    FreeSmallBlock(next, 32);
    FreeSmallBlock(held, 32);
}

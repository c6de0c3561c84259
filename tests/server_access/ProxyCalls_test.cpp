// The server proxies against the stand-in server: for every command of every
// interface the request bytes it sends and what it makes of a scripted answer.
#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "server_access/OrvellaServerProxy.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"

using namespace server_access;
using standin::ByteWriter;
using standin::JournalEntry;
using testing_support::Bytes;
using testing_support::Hex;

namespace {

const std::string kEnd = " !Error unmarshaling: end of data reached";
const std::string kRemote = " !Ошибка сервера:\r\nrefused";
const std::string kDisconnected = "Object request error: server disconnected";

// Answer bytes, written with the stand-in's own writer.
std::string I(int32_t v) { return ByteWriter().I32(v).Str(); }
std::string S(const std::string& s) { return ByteWriter().I32(static_cast<int32_t>(s.size())).Bytes(s).Str(); }
std::string VI(int32_t v) { return Bytes("03 00") + I(v); }
std::string VS(const std::string& s) { return Bytes("00 01") + S(s); }

// Results as text: strings in brackets, variants with their type code.
std::string T(const std::string& s) { return "[" + s + "]"; }
std::string T(int32_t v) { return std::to_string(v); }
std::string T(bool v) { return v ? "true" : "false"; }
std::string T(const rtl::Variant& v) { return "v" + std::to_string(v.Type()) + ":" + v.ToString(); }
template <typename First, typename... Rest>
std::string T(const First& first, const Rest&... rest) {
    return (T(first) + ... + (" " + T(rest)));
}

// " !<message>" when f raises, else nothing.
std::string Try(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return std::string(" !") + e.what();
    }
    return {};
}

// The object id of an interface result, when its proxy is of class P.
template <typename P, typename I>
std::string Id(const rtl::ComPtr<I>& i) {
    auto* proxy = dynamic_cast<P*>(i.get());
    return proxy ? "#" + std::to_string(proxy->ObjectId()) : "another class";
}

// The data blocks a reader delivers, and how it ends.
std::string Blocks(const rtl::ComPtr<net::IResponseReader>& reader) {
    std::string text = "reader:";
    text += Try([&] {
        std::string block;
        while (reader->ReadNext(block)) text.append(" ").append(T(block));
    });
    return text;
}

// The stand-in's answer: its data blocks, then the end, or the server's error "refused".
struct Answer {
    std::vector<std::string> blocks;
    bool error = false;
};
const Answer Refused{{}, true};

template <typename I>
struct Row {
    int32_t command;
    std::function<std::string(I&)> call;  // calls the method, gives its results as text
    std::string payload;                  // the request's payload bytes
    Answer answer;
    std::string results;
};

class ProxyCalls : public testing::Test {
protected:
    static constexpr int32_t RootId = 10, AdminId = 20, DbId = 30, RemoteId = 50;

    void SetUp() override {
        server.AddObject("OrvellaServer", RootId);
        client = ConnectToServer(server.Address(), 0, net::EmptyPortRange, false, 30000, 10000, false);
        root = client->CreateOrvellaServer();
        ASSERT_TRUE(root);
    }

    // An interface handed out by command of receiver, answered with id.
    template <typename R>
    R HandOut(int32_t receiver, int32_t command, int32_t id, const std::function<R()>& call) {
        server.OnCommand(receiver, command).Data(I(id)).End();
        return call();
    }
    rtl::ComPtr<IOrvellaServerAdmin> Admin() {
        return HandOut<rtl::ComPtr<IOrvellaServerAdmin>>(RootId, 6, AdminId, [&] { return root->GetAdmin("pw"); });
    }
    rtl::ComPtr<IOrvellaServerDb> Db() {
        return HandOut<rtl::ComPtr<IOrvellaServerDb>>(RootId, 4, DbId, [&] { return root->GetDb("", "", ""); });
    }

    std::vector<JournalEntry> Calls() {
        std::vector<JournalEntry> calls;
        for (const auto& e : server.Journal())
            if (e.what == JournalEntry::Call) calls.push_back(e);
        return calls;
    }

    // Each row: one request of its command to id with its payload, and its results.
    template <typename I>
    void Check(I& target, int32_t id, const std::vector<Row<I>>& rows) {
        for (const Row<I>& row : rows) {
            SCOPED_TRACE("command " + std::to_string(row.command) + ": " + row.results);
            standin::Reply& reply = server.OnCommand(id, row.command);
            for (const std::string& block : row.answer.blocks) reply.Data(block);
            if (row.answer.error)
                reply.Error("refused");
            else
                reply.End();
            const size_t before = Calls().size();
            EXPECT_EQ(row.results, row.call(target));
            std::vector<JournalEntry> calls = Calls();
            ASSERT_EQ(before + 1, calls.size());
            EXPECT_EQ(id, calls.back().receiver);
            EXPECT_EQ(row.command, calls.back().command);
            EXPECT_EQ(Hex(row.payload), Hex(calls.back().payload));
        }
    }

    standin::StandInServer server;
    rtl::ComPtr<IOrvellaClient> client;
    rtl::ComPtr<IOrvellaServer> root;
};

}  // namespace

TEST_F(ProxyCalls, Server) {
    using X = IOrvellaServer;
    Check<X>(*root, RootId, {
        {1, [](X& s) { return T(s.Command1()); }, "", {{I(42)}}, "42"},
        {1, [](X& s) { return Try([&] { s.Command1(); }); }, "", {}, kEnd},
        {2, [](X& s) { return T(s.Command2()); }, "", {{VI(7), "ignored"}}, "v3:7"},
        {3, [](X& s) { s.Command3("a", "bc", ""); return ""; }, S("a") + S("bc") + S(""), {{"dropped"}}, ""},
        {4, [](X& s) { return Id<TOrvellaServerDbProxy>(s.GetDb("x", "y", "z")); }, S("x") + S("y") + S("z"),
         {{I(31)}}, "#31"},
        {5, [](X& s) { return T(s.Command5()); }, "", {{VS("ab")}}, "v256:ab"},
        {6, [](X& s) { return Id<TOrvellaServerAdminProxy>(s.GetAdmin("secret")); }, "secret", {{I(21)}}, "#21"},
        {6, [](X& s) { return Try([&] { s.GetAdmin("secret"); }); }, "secret", Refused, kRemote},
        {6, [](X& s) { return Try([&] { s.GetAdmin("secret"); }); }, "secret", {}, kEnd},
        {7, [](X& s) { return T(s.AdminPasswordRequired()); }, "", {{Bytes("00")}}, "false"},
        {7, [](X& s) { return T(s.AdminPasswordRequired()); }, "", {{Bytes("01")}}, "true"},
        {7, [](X& s) { return T(s.AdminPasswordRequired()); }, "", {{Bytes("FF")}}, "true"},
        {7, [](X& s) { return Try([&] { s.AdminPasswordRequired(); }); }, "", {}, kEnd},
        {8, [](X& s) { return Blocks(s.ProcessXMLRequest("<r a=\"1\"/>")); }, "<r a=\"1\"/>", {{"one", "two"}},
         "reader: [one] [two]"},
        // The server's error comes from the reader, not from the call.
        {8, [](X& s) { return Blocks(s.ProcessXMLRequest("")); }, "", {{"one"}, true}, "reader: [one]" + kRemote},
    });
}

TEST_F(ProxyCalls, Admin) {
    using X = IOrvellaServerAdmin;
    rtl::ComPtr<X> admin = Admin();
    const std::string id("I\0D-7", 5);
    Check<X>(*admin, AdminId, {
        {1, [](X& a) { return T(a.RegisterDb("<DB x>", "Caption")); }, S("<DB x>") + S("Caption"),
         {{std::string("I\0D-7", 5), "second"}}, "[" + id + "]"},
        {1, [](X& a) { return T(a.RegisterDb("", "")); }, S("") + S(""), {}, "[]"},
        {2, [&](X& a) { a.UnRegisterDb(id); return ""; }, id, {{"dropped"}}, ""},
        // It returns only once the response ended: an error behind a data block still arrives.
        {2, [](X& a) { return Try([&] { a.UnRegisterDb("x"); }); }, "x", {{"dropped"}, true}, kRemote},
        {3, [](X& a) { a.Command3(5); return ""; }, Bytes("05 00 00 00"), {}, ""},
        {4, [](X& a) { return T(a.CheckDbLocation("<DB y>")); }, "<DB y>", {{I(5)}}, "5"},
        {5, [](X& a) { a.Command5("a"); return ""; }, "a", {}, ""},
        {6, [](X& a) { return T(a.Command6("q")); }, "q", {{"answer", "more"}}, "[answer]"},
        {7, [](X& a) { a.Command7("a", "b", "c"); return ""; }, S("a") + S("b") + S("c"), {}, ""},
        {8, [](X& a) { a.Command8("a", "b", "c"); return ""; }, S("a") + S("b") + S("c"), {}, ""},
        {9, [](X& a) { return Blocks(a.Command9()); }, "", {{"r1"}}, "reader: [r1]"},
        {10, [](X& a) { a.Command10("a", "b"); return ""; }, S("a") + S("b"), {}, ""},
        {11, [](X& a) { std::string o1 = "old", o2 = "old"; a.Command11(o1, o2); return T(o1, o2); }, "",
         {{S("p") + S("q") + "behind"}}, "[p] [q]"},
        {11, [](X& a) { std::string o1 = "old", o2 = "old"; std::string e = Try([&] { a.Command11(o1, o2); });
             return T(o1, o2) + e; }, "", {{S("p")}}, "[p] []" + kEnd},
        {11, [](X& a) { std::string o1 = "old", o2 = "old"; std::string e = Try([&] { a.Command11(o1, o2); });
             return T(o1, o2) + e; }, "", Refused, "[] []" + kRemote},
        {12, [](X& a) { return Id<TOrvellaServerRemoteComputerProxy>(a.GetRemoteComputer()); }, "", {{I(RemoteId)}},
         "#50"},
    });
}

TEST_F(ProxyCalls, Db) {
    using X = IOrvellaServerDb;
    rtl::ComPtr<X> db = Db();
    auto outs19 = [](X& d) {
        int32_t o1 = -1, o2 = -1;
        std::string o3 = "old";
        std::string e = Try([&] { d.Command19("k", o1, o2, o3); });
        return T(o1, o2, o3) + e;
    };
    auto outs25 = [](X& d) {
        std::string o1 = "old";
        int32_t o2 = -1;
        std::string e = Try([&] { d.Command25("k", o1, o2); });
        return T(o1, o2) + e;
    };
    Check<X>(*db, DbId, {
        {1, [](X& d) { return Id<TOrvellaServerObjectStorageProxy>(d.GetObjectStorage("")); }, "", {{I(31)}}, "#31"},
        {1, [](X& d) { return Id<TOrvellaServerObjectStorageProxy>(d.GetObjectStorage("st")); }, "st", {{I(31)}}, "#31"},
        {2, [](X& d) { return Id<TOrvellaServerUserManagerProxy>(d.GetUserManager()); }, "", {{I(32)}}, "#32"},
        {3, [](X& d) { return Id<TOrvellaServerMapObjectsProxy>(d.GetMapObjects()); }, "", {{I(33)}}, "#33"},
        {4, [](X& d) { return Id<TOrvellaServerModulesProxy>(d.GetModules()); }, "", {{I(34)}}, "#34"},
        {5, [](X& d) { return Id<TOrvellaServerAddonDataProxy>(d.GetAddonData()); }, "", {{I(35)}}, "#35"},
        {6, [](X& d) { return Id<TOrvellaServerRemoteComputerProxy>(d.GetRemoteComputer()); }, "", {{I(36)}}, "#36"},
        {6, [](X& d) { return Try([&] { d.GetRemoteComputer(); }); }, "", {}, kEnd},
        {7, [](X& d) { return T(d.Command7()); }, "", {{"seven"}}, "[seven]"},
        {7, [](X& d) { return T(d.Command7()); }, "", {}, "[]"},
        {8, [](X& d) { return T(d.Command8()); }, "", {{"eight"}}, "[eight]"},
        {9, [](X& d) { d.Command9("a", "b", "c", rtl::Variant(int32_t{5})); return ""; },
         S("a") + S("b") + S("c") + Bytes("03 00 05 00 00 00"), {}, ""},
        {10, [](X& d) { return T(d.Command10()); }, "", {{"ten"}}, "[ten]"},
        {11, [](X& d) { return T(d.Command11()); }, "", {{I(11)}}, "11"},
        {11, [](X& d) { return Try([&] { d.Command11(); }); }, "", {}, kEnd},
        {12, [](X& d) { return T(d.Command12()); }, "", {{I(-12)}}, "-12"},
        {13, [](X& d) { d.Command13(); return ""; }, "", {{"data", "more"}}, ""},
        {14, [](X& d) { d.Command14(); return ""; }, "", {}, ""},
        {15, [](X& d) { return T(d.Command15()); }, "", {{"fifteen"}}, "[fifteen]"},
        {16, [](X& d) { return T(d.Command16()); }, "", {{I(16)}}, "16"},
        {17, [](X& d) { d.Command17(""); return ""; }, "", {}, ""},
        {18, [](X& d) { d.Command18("x"); return ""; }, "x", {}, ""},
        {19, outs19, "k", {{I(1) + I(2) + S("s")}}, "1 2 [s]"},
        {19, outs19, "k", {{I(1)}}, "1 -1 []" + kEnd},
        {19, outs19, "k", Refused, "-1 -1 []" + kRemote},
        {20, [](X& d) { return T(d.Command20("")); }, "", {{I(20)}}, "20"},
        {21, [](X& d) { d.Command21(1); return ""; }, Bytes("01 00 00 00"), {}, ""},
        {22, [](X& d) { d.Command22(-2); return ""; }, Bytes("FE FF FF FF"), {}, ""},
        {23, [](X& d) { return T(d.Command23(3, rtl::Variant("ab"))); }, I(3) + Bytes("00 01 02 00 00 00 61 62"),
         {{I(9)}}, "9"},
        {24, [](X& d) { return T(d.Command24("abc", 1)); }, Bytes("03 00 00 00 61 62 63 01 00 00 00"), {{"xyz"}},
         "[xyz]"},
        {25, outs25, "k", {{S("s") + I(4)}}, "[s] 4"},
        {25, outs25, "k", {{S("s")}}, "[s] -1" + kEnd},
        {25, outs25, "k", Refused, "[] -1" + kRemote},
        // One variable as the argument and the out string: the request carries its value at the call.
        {25, [](X& d) { std::string k = "key"; int32_t o2 = -1; d.Command25(k, k, o2); return T(k, o2); }, "key",
         {{S("s") + I(4)}}, "[s] 4"},
        {26, [](X& d) { return T(d.Command26()); }, "", {{VI(1)}}, "v3:1"},
        {27, [](X& d) { return T(d.Command27("")); }, "", {{I(0)}}, "0"},
        {28, [](X& d) { d.Command28(rtl::Variant()); return ""; }, Bytes("00 00"), {}, ""},
        {29, [](X& d) { return Blocks(d.Command29("")); }, "", {{"b1", "b2"}}, "reader: [b1] [b2]"},
        {29, [](X& d) { return Blocks(d.Command29("q")); }, "q", Refused, "reader:" + kRemote},
    });
}

TEST_F(ProxyCalls, UserManager) {
    using X = IOrvellaServerUserManager;
    rtl::ComPtr<X> users = HandOut<rtl::ComPtr<X>>(DbId, 2, 32, [db = Db()] { return db->GetUserManager(); });
    auto outs4 = [](X& u) {
        std::string o[5] = {"old", "old", "old", "old", "old"};
        std::string e = Try([&] { u.Command4("u", o[0], o[1], o[2], o[3], o[4]); });
        return T(o[0], o[1], o[2], o[3], o[4]) + e;
    };
    auto outs5 = [](X& u) {
        std::string o[3] = {"old", "old", "old"};
        std::string e = Try([&] { u.Command5("u", o[0], o[1], o[2]); });
        return T(o[0], o[1], o[2]) + e;
    };
    auto var14 = [](X& u) {
        std::string v = "x";
        std::string e = Try([&] { u.Command14(v, "", "", "", "", ""); });
        return T(v) + e;
    };
    const std::string emptyFive = S("") + S("") + S("") + S("") + S("");
    Check<X>(*users, 32, {
        {1, [](X& u) { return T(u.Command1()); }, "", {{I(3)}}, "3"},
        {1, [](X& u) { return Try([&] { u.Command1(); }); }, "", {}, kEnd},
        {2, [](X& u) { return T(u.Command2()); }, "", {{VI(2)}}, "v3:2"},
        {3, [](X& u) { return T(u.Command3()); }, "", {{VS("c")}}, "v256:c"},
        {4, outs4, "u", {{S("a") + S("b") + S("c") + S("d") + S("e")}}, "[a] [b] [c] [d] [e]"},
        {4, outs4, "u", {{S("a") + S("b") + S("c")}}, "[a] [b] [c] [] []" + kEnd},
        {4, outs4, "u", Refused, "[] [] [] [] []" + kRemote},
        {5, outs5, "u", {{S("a") + S("b") + S("c")}}, "[a] [b] [c]"},
        {6, [](X& u) { u.Command6(""); return ""; }, "", {}, ""},
        {7, [](X& u) { u.Command7("g"); return ""; }, "g", {}, ""},
        {8, [](X& u) { return T(u.Command8("")); }, "", {{VI(8)}}, "v3:8"},
        {9, [](X& u) { u.Command9("a", rtl::Variant()); return ""; }, S("a") + Bytes("00 00"), {}, ""},
        {10, [](X& u) { return T(u.Command10("")); }, "", {{VI(10)}}, "v3:10"},
        {11, [](X& u) { u.Command11("a", rtl::Variant(int32_t{1})); return ""; }, S("a") + VI(1), {}, ""},
        {12, [](X& u) { u.Command12("1", "2", "3", "4", "5", "6"); return ""; },
         S("1") + S("2") + S("3") + S("4") + S("5") + S("6"), {}, ""},
        {13, [](X& u) { u.Command13("1", "2", "3", "4"); return ""; }, S("1") + S("2") + S("3") + S("4"), {}, ""},
        {14, var14, Bytes("01 00 00 00 78") + emptyFive, {{"yz", "more"}}, "[yz]"},
        {14, var14, S("x") + emptyFive, {}, "[]"},
        {14, var14, S("x") + emptyFive, Refused, "[x]" + kRemote},
        {15, [](X& u) { std::string v = "in"; u.Command15(v, "a", "b", "c"); return T(v); },
         S("in") + S("a") + S("b") + S("c"), {{S("not a length")}}, "[" + S("not a length") + "]"},
        {16, [](X& u) { u.Command16(""); return ""; }, "", {}, ""},
        {17, [](X& u) { return T(u.Command17(2, "a", "b", "c")); }, Bytes("02 00 00 00") + S("a") + S("b") + S("c"),
         {{"r"}}, "[r]"},
        {17, [](X& u) { return T(u.Command17(2, "a", "b", "c")); }, Bytes("02 00 00 00") + S("a") + S("b") + S("c"),
         {}, "[]"},
        {18, [](X& u) { u.Command18(2, "a", "b", "c"); return ""; }, Bytes("02 00 00 00") + S("a") + S("b") + S("c"),
         {{"r"}}, ""},
        {19, [](X& u) { return T(u.Command19("a", "b")); }, S("a") + S("b"), {{VI(19)}}, "v3:19"},
        {20, [](X& u) { u.Command20("a", "b", rtl::Variant("c")); return ""; }, S("a") + S("b") + VS("c"), {}, ""},
        {21, [](X& u) { return T(u.Command21("")); }, "", {{VS("")}}, "v256:"},
    });
}

TEST_F(ProxyCalls, ObjectStorage) {
    using X = IOrvellaServerObjectStorage;
    rtl::ComPtr<X> storage = HandOut<rtl::ComPtr<X>>(DbId, 1, 31, [db = Db()] { return db->GetObjectStorage("s"); });
    Check<X>(*storage, 31, {
        {1, [](X& o) { return T(o.Command1()); }, "", {{I(1)}}, "1"},
        {2, [](X& o) { o.Command2("a"); return ""; }, "a", {}, ""},
        {3, [](X& o) { o.Command3(""); return ""; }, "", {}, ""},
        {4, [](X& o) { return T(o.Command4("a")); }, "a", {{"four"}}, "[four]"},
        {5, [](X& o) { o.Command5("a"); return ""; }, "a", {}, ""},
        {6, [](X& o) { o.Command6("a", "b"); return ""; }, S("a") + S("b"), {}, ""},
        {7, [](X& o) { return T(o.Command7("a", "b")); }, S("a") + S("b"), {{"seven"}}, "[seven]"},
        {8, [](X& o) { return Blocks(o.Command8()); }, "", {{"first", "last"}}, "reader: [first] [last]"},
        {8, [](X& o) { return Blocks(o.Command8()); }, "", {}, "reader:"},
    });
}

TEST_F(ProxyCalls, MapObjects) {
    using X = IOrvellaServerMapObjects;
    rtl::ComPtr<X> maps = HandOut<rtl::ComPtr<X>>(DbId, 3, 33, [db = Db()] { return db->GetMapObjects(); });
    auto outs4 = [](X& m) {
        std::string o1 = "old", o2 = "old";
        std::string e = Try([&] { m.Command4("m", o1, o2); });
        return T(o1, o2) + e;
    };
    Check<X>(*maps, 33, {
        {1, [](X& m) { return T(m.Command1("a")); }, "a", {{"one"}}, "[one]"},
        {2, [](X& m) { m.Command2("a", "b"); return ""; }, S("a") + S("b"), {}, ""},
        {3, [](X& m) { return T(m.Command3("a")); }, "a", {{Bytes("00")}}, "false"},
        {3, [](X& m) { return T(m.Command3("a")); }, "a", {{Bytes("07")}}, "true"},
        {4, outs4, "m", {{S("a") + S("b")}}, "[a] [b]"},
        {4, outs4, "m", {{S("a")}}, "[a] []" + kEnd},
        {4, outs4, "m", Refused, "[] []" + kRemote},
        {5, [](X& m) { m.Command5("a", "b", "c"); return ""; }, S("a") + S("b") + S("c"), {}, ""},
        {6, [](X& m) { m.Command6(""); return ""; }, "", {}, ""},
        {7, [](X& m) { m.Command7("a"); return ""; }, "a", {}, ""},
        {8, [](X& m) { return Blocks(m.Command8("same")); }, "same", {{"8"}}, "reader: [8]"},
        {9, [](X& m) { return Blocks(m.Command9("same")); }, "same", {{"9"}}, "reader: [9]"},
        {10, [](X& m) { return T(m.Command10("a")); }, "a", {{VI(10)}}, "v3:10"},
        {11, [](X& m) { m.Command11("a", rtl::Variant("b")); return ""; }, S("a") + VS("b"), {}, ""},
    });
}

TEST_F(ProxyCalls, Modules) {
    using X = IOrvellaServerModules;
    rtl::ComPtr<X> modules = HandOut<rtl::ComPtr<X>>(DbId, 4, 34, [db = Db()] { return db->GetModules(); });
    Check<X>(*modules, 34, {
        {1, [](X& m) { return T(m.Command1()); }, "", {{I(1)}}, "1"},
        {2, [](X& m) { return Blocks(m.Command2("a")); }, "a", {{"x"}}, "reader: [x]"},
        {3, [](X& m) { return T(m.Command3("a", "b")); }, S("a") + S("b"), {{Bytes("01")}}, "true"},
        {3, [](X& m) { return Try([&] { m.Command3("a", "b"); }); }, S("a") + S("b"), {}, kEnd},
        {4, [](X& m) { return T(m.Command4("a", "b")); }, S("a") + S("b"), {{"four"}}, "[four]"},
        {5, [](X& m) { m.Command5("a", "b", "c"); return ""; }, S("a") + S("b") + S("c"), {}, ""},
        {6, [](X& m) { m.Command6("a", "b", "c"); return ""; }, S("a") + S("b") + S("c"), {}, ""},
        {7, [](X& m) { m.Command7("a", "b"); return ""; }, S("a") + S("b"), {}, ""},
    });
}

TEST_F(ProxyCalls, AddonData) {
    using X = IOrvellaServerAddonData;
    rtl::ComPtr<X> addon = HandOut<rtl::ComPtr<X>>(DbId, 5, 35, [db = Db()] { return db->GetAddonData(); });
    Check<X>(*addon, 35, {
        {1, [](X& a) { return T(a.Command1()); }, "", {{I(1)}}, "1"},
        {2, [](X& a) { return T(a.Command2("a")); }, "a", {{Bytes("02")}}, "true"},
        {2, [](X& a) { return T(a.Command2("a")); }, "a", {{Bytes("00")}}, "false"},
        {2, [](X& a) { return Try([&] { a.Command2("a"); }); }, "a", {}, kEnd},
        {3, [](X& a) { return T(a.Command3("a")); }, "a", {{"three"}}, "[three]"},
        {4, [](X& a) { a.Command4("a", "b"); return ""; }, S("a") + S("b"), {}, ""},
        {5, [](X& a) { a.Command5("a", "b"); return ""; }, S("a") + S("b"), {}, ""},
        {6, [](X& a) { a.Command6(""); return ""; }, "", {}, ""},
    });
}

TEST_F(ProxyCalls, RemoteComputer) {
    using X = IOrvellaServerRemoteComputer;
    rtl::ComPtr<X> remote = HandOut<rtl::ComPtr<X>>(AdminId, 12, RemoteId, [a = Admin()] { return a->GetRemoteComputer(); });
    Check<X>(*remote, RemoteId, {
        {1, [](X& r) { return T(r.Command1(7, rtl::Variant())); }, Bytes("07 00 00 00 00 00"), {{VI(1)}}, "v3:1"},
        {2, [](X& r) { return T(r.Command2("a", rtl::Variant(int32_t{2}))); }, S("a") + VI(2), {{VS("z")}}, "v256:z"},
        {3, [](X& r) { return T(r.Command3("a", rtl::Variant())); }, S("a") + Bytes("00 00"), {{VI(3)}}, "v3:3"},
        {4, [](X& r) { r.Command4("a"); return ""; }, "a", {}, ""},
        {5, [](X& r) { return T(r.Command5("a", rtl::Variant())); }, S("a") + Bytes("00 00"), {{VI(5)}}, "v3:5"},
        {6, [](X& r) { return T(r.Command6()); }, "", {{"six"}}, "[six]"},
        {6, [](X& r) { return T(r.Command6()); }, "", {}, "[]"},
    });
}

TEST_F(ProxyCalls, OneObjectIdIsOneProxyWhicheverInterfaceHandsItOut) {
    rtl::ComPtr<IOrvellaServerAdmin> admin = Admin();
    EXPECT_EQ(admin.get(), Admin().get());
    rtl::ComPtr<IOrvellaServerDb> db = Db();
    auto fromAdmin = HandOut<rtl::ComPtr<IOrvellaServerRemoteComputer>>(AdminId, 12, RemoteId,
                                                                         [&] { return admin->GetRemoteComputer(); });
    auto fromDb = HandOut<rtl::ComPtr<IOrvellaServerRemoteComputer>>(DbId, 6, RemoteId,
                                                                      [&] { return db->GetRemoteComputer(); });
    EXPECT_EQ(fromAdmin.get(), fromDb.get());
    fromAdmin.reset();
    EXPECT_EQ(0, server.Releases(RemoteId));
    fromDb.reset();
    EXPECT_EQ(1, server.Releases(RemoteId));
}

TEST_F(ProxyCalls, AnIdHeldByAProxyOfAnotherInterfaceIsACastError) {
    rtl::ComPtr<IOrvellaServerDb> db = Db();
    server.OnCommand(DbId, 4).Data(I(DbId)).End();
    EXPECT_EQ(" !Interface not supported", Try([&] { db->GetModules(); }));
    // The root itself, asked for under another interface.
    server.OnCommand(RootId, 6).Data(I(RootId)).End();
    EXPECT_EQ(" !Interface not supported", Try([&] { root->GetAdmin("pw"); }));
    // Nothing was released: the proxies in question are still held.
    EXPECT_EQ(0, server.Releases(DbId));
    EXPECT_EQ(DbId, dynamic_cast<net::TOrbProxy*>(db.get())->ObjectId());
}

TEST(OrvellaClient, CreateOrvellaServerSitsInTheSlotAfterProcessMessages) {
    // GCC keeps a pointer to a virtual member as 1 + the byte offset of its slot.
    auto member = &IOrvellaClient::CreateOrvellaServer;
    ptrdiff_t words[2];
    static_assert(sizeof member == sizeof words);
    std::memcpy(words, &member, sizeof words);
    EXPECT_EQ(6, (words[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*)));
}

TEST_F(ProxyCalls, TheRootIsAnOrvellaServerProxyUnlessItsIdIsHeldByAnotherClass) {
    EXPECT_EQ("#10", Id<TOrvellaServerProxy>(root));
    EXPECT_EQ(root.get(), client->CreateOrvellaServer().get());
    std::vector<JournalEntry> journal = server.Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(JournalEntry::Lookup, journal.front().what);
    EXPECT_EQ("OrvellaServer", journal.front().name);

    standin::StandInServer other;
    other.AddObject("OrvellaServer", 5);
    rtl::ComPtr<IOrvellaClient> second =
        ConnectToServer(other.Address(), 0, net::EmptyPortRange, false, 30000, 10000, false);
    auto* orb = dynamic_cast<net::TOrbClient*>(second.get());
    ASSERT_TRUE(orb);
    rtl::ComPtr<net::TOrbProxy> squatter = orb->FindOrCreateProxy(5);
    EXPECT_EQ(" !Interface not supported", Try([&] { second->CreateOrvellaServer(); }));
}

TEST_F(ProxyCalls, AVariantThatCannotBeMarshalledSendsNothing) {
    rtl::ComPtr<IOrvellaServerDb> db = Db();
    int32_t target = 1;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = reinterpret_cast<LONG*>(&target);
    const rtl::Variant byRef = rtl::Variant::FromComVariant(ref);
    const size_t before = Calls().size();
    EXPECT_NE("", Try([&] { db->Command28(byRef); }));
    EXPECT_NE("", Try([&] { db->Command23(1, byRef); }));
    EXPECT_EQ(before, Calls().size());
    // The connection is still in step: the next call gets its own answer.
    server.OnCommand(DbId, 11).Data(I(11)).End();
    EXPECT_EQ(11, db->Command11());
}

TEST_F(ProxyCalls, AfterTheConnectionClosedEveryFormRaisesAndSendsNothing) {
    rtl::ComPtr<IOrvellaServerAdmin> admin = Admin();
    rtl::ComPtr<IOrvellaServerDb> db = Db();
    server.OnCommand(RootId, 1).Data(I(1)).End().Close();
    EXPECT_EQ(1, root->Command1());
    net::TClientSide* side = dynamic_cast<net::TClientSide*>(client.get());
    for (DWORD start = GetTickCount(); side->Connected() && GetTickCount() - start < 5000;) Sleep(10);
    ASSERT_FALSE(side->Connected());
    const size_t before = server.Received().size();

    const std::function<void()> calls[] = {
        [&] { admin->UnRegisterDb("x"); },                  // dropped
        [&] { admin->RegisterDb("a", "b"); },               // whole payload
        [&] { root->AdminPasswordRequired(); },             // values
        [&] { root->GetAdmin("secret"); },                  // interface
        [&] { root->ProcessXMLRequest("<r/>"); },           // reader
        [&] { db->Command28(rtl::Variant(int32_t{1})); },  // marshalled
    };
    for (const auto& call : calls) EXPECT_EQ(" !" + kDisconnected, Try(call));
    Sleep(50);
    EXPECT_EQ(before, server.Received().size());
}

// A proxy method compiles only when its parameters fit its row.
TEST(ProxyCallRows, AMethodFitsOnlyItsOwnRow) {
    using calls::Fits;
    using S = const std::string&;
    static_assert(Fits<forms::Db, 19, S, int32_t&, int32_t&, std::string&>());
    static_assert(!Fits<forms::Db, 19, S, int32_t&, std::string&, int32_t&>());  // outputs out of order
    static_assert(!Fits<forms::Db, 19, S, const int32_t&, int32_t&, std::string&>());  // an output not writable
    static_assert(!Fits<forms::Db, 19, S, int32_t&>());  // two outputs left, one function result
    static_assert(!Fits<forms::Db, 24, int32_t, S>());                            // arguments swapped
    static_assert(Fits<forms::Db, 11>());
    static_assert(Fits<forms::Db, 11, int32_t&>());  // the lone output as out parameter fits too
    static_assert(!Fits<forms::Db, 13, int32_t&>());           // nothing to read into it
    static_assert(Fits<forms::UserManager, 14, std::string&, S, S, S, S, S>());
    static_assert(!Fits<forms::UserManager, 14, S, S, S, S, S, S>());  // the var string passed read-only
    static_assert(!Fits<forms::Server, 6, const rtl::Variant&>());
    SUCCEED();
}

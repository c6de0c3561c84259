#include "rtl/MessageWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "rtl/Exceptions.h"
#include "support/TestUtils.h"

using rtl::MessageWindow;

TEST(MessageWindow, PostedMessagesReachTheProcedureWhenDispatched) {
    struct Seen {
        UINT msg;
        WPARAM w;
        LPARAM l;
    };
    std::vector<Seen> seen;
    MessageWindow window([&](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg < WM_USER) return DefWindowProcA(h, msg, w, l);
        seen.push_back({msg, w, l});
        return 42;
    });
    ASSERT_TRUE(IsWindow(window.Handle()));
    PostMessageA(window.Handle(), WM_USER + 1, 0, 7);
    PostMessageA(window.Handle(), WM_USER + 2, 3, 8);
    EXPECT_TRUE(seen.empty());  // nothing runs until the thread dispatches
    window.DispatchPending();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].msg, WM_USER + 1u);
    EXPECT_EQ(seen[0].l, 7);
    EXPECT_EQ(seen[1].w, 3u);
    EXPECT_EQ(SendMessageA(window.Handle(), WM_USER + 5, 0, 0), 42);
    EXPECT_EQ(SendMessageA(window.Handle(), WM_QUERYENDSESSION, 0, 0), 1);  // the default answer
}

TEST(MessageWindow, FailureOfTheProcedureIsRaisedAfterDispatching) {
    int calls = 0;
    MessageWindow window([&](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg != WM_USER) return DefWindowProcA(h, msg, w, l);
        if (++calls == 1) throw rtl::Exception("handler failed");
        return 0;
    });
    PostMessageA(window.Handle(), WM_USER, 0, 0);
    PostMessageA(window.Handle(), WM_USER, 0, 0);
    try {
        window.DispatchPending();
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), "handler failed");
    }
    // The failure did not swallow the message behind it, and is raised once.
    EXPECT_EQ(calls, 2);
    EXPECT_NO_THROW(window.DispatchPending());
}

// The two failures of the language's run-time that any procedure may meet are
// kept as the library's own, with a plain message.
TEST(MessageWindow, RunTimeFailuresOfTheProcedureAreKeptAsOurs) {
    auto tooLong = [] {
        std::vector<int> v;
        v.reserve(v.max_size() + 1);
    };
    std::string standardText = "(none)";
    try {
        tooLong();
    } catch (const std::length_error& e) {
        standardText = e.what();
    }
    struct Case {
        const char* what;
        std::function<void()> fail;
        std::string message;
    } cases[] = {
        {"allocation failure",
         [] {
             testing_support::FailLargeAllocations failing(1 << 20);
             std::string large(2 << 20, 'x');
         },
         "Out of memory"},
        {"size beyond a container's", tooLong, standardText},
    };
    for (const Case& c : cases) {
        MessageWindow window([&](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
            if (msg != WM_USER) return DefWindowProcA(h, msg, w, l);
            c.fail();
            return 0;
        });
        PostMessageA(window.Handle(), WM_USER, 0, 0);
        EXPECT_EQ(c.message, testing_support::MessageOf<rtl::Exception>([&] { window.DispatchPending(); })) << c.what;
    }
}

TEST(MessageWindow, WindowGoesWithItsOwner) {
    HWND h;
    {
        MessageWindow window;
        h = window.Handle();
        EXPECT_EQ(SendMessageA(h, WM_USER, 0, 0), 0);
    }
    EXPECT_FALSE(IsWindow(h));
}

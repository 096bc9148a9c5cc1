/*
 * Parses small scripts from text, runs them through a real controller and checks what they leave
 * behind: variable values, reported errors and the state of the thread. A test starts a script
 * with callMainSubs or by bringing a message to one of its ports, then reads the variables by
 * name. Failures arrive through the controller's threadError callback, which the fixture points at
 * its errors list. Messages sent from a connected host port need the event loop to turn before
 * they arrive, while a direct onMessage call takes effect at once. After success and failure alike
 * the thread has to be idle again.
 */
#include "components/linkvane/IPCPort.h"
#include "platform/EventLoop.h"
#include "scripts/IPCScriptCommandCall.h"
#include "scripts/IPCScriptController.h"
#include "scripts/IPCScriptParser.h"
#include "scripts/IPCScriptVariableBuffer.h"
#include "scripts/IPCScriptVariableLong.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

namespace varnel {
namespace {

using namespace std::chrono_literals;

// Holds the arguments of one threadError call. The field order matters, because the callbacks fill
// it by position with {id, code, message}.
struct ThreadErrorRecord {
    int32_t threadId;
    int32_t code;
    std::string message;
};

// Collects what arrives at a host port linked to a script port.
class HostObserver : public IIPCPortObserver {
public:
    // Builds an owned string from the view, so the bytes can still be compared after the message
    // is gone.
    void onMessage(const IPCMessage& msg) override { received.emplace_back(msg.getData().view()); }
    std::vector<std::string> received;
};

// Gives each test its own parser, controller and error list, so thread ids and recorded errors
// cannot leak from one test into another.
class ScriptRun : public ::testing::Test {
protected:
    ScriptRun()
    {
        // Appends without judging, so a test can check how many errors came as well as what they
        // said. Tests that need another reaction replace this callback.
        controller.threadError = [this](int32_t id, int32_t code, const std::string& message) {
            errors.push_back({id, code, message});
        };
    }

    // Parses the text, names the thread and hands it to the controller. The id is set before
    // addThread because the controller refuses an id it already holds, so a second load in one
    // test has to pass another id. The checks are EXPECT, since gtest's ASSERT macros return no
    // value and do not fit a function that returns the thread.
    std::shared_ptr<IPCScriptThread> load(const std::string& text, int32_t id = 1)
    {
        std::shared_ptr<IPCScriptThread> thread;
        std::string error;
        const int32_t code = parser.parseScript(text, thread, error);
        EXPECT_EQ(code, 0) << error;
        thread->setId(id);
        thread->setName("script" + std::to_string(id));
        EXPECT_TRUE(controller.addThread(thread));
        return thread;
    }

    // Looks the variable up by name and reads it as a long. The name is taken by value because
    // findVarByName lowers the string it is given in place. The cast is unchecked, so the script
    // must have declared the name as a long.
    static int32_t longValue(const IPCScriptThread& thread, std::string name)
    {
        const int32_t index = thread.findVarByName(name);
        EXPECT_GE(index, 0) << name;
        return static_cast<const IPCScriptVariableLong&>(*thread.getVars()[static_cast<std::size_t>(index)]).getValue();
    }

    // Works as longValue does, for variables declared as buf, and returns a copy of the bytes, so
    // a later run cannot change what was read.
    static std::string bufferValue(const IPCScriptThread& thread, std::string name)
    {
        const int32_t index = thread.findVarByName(name);
        EXPECT_GE(index, 0) << name;
        return std::string(static_cast<IPCScriptVariableBuffer&>(*thread.getVars()[static_cast<std::size_t>(index)])
                               .getValue()
                               .view());
    }

    // Idle means that no command is current (-1) and no return address is left on the call stack.
    // A leftover entry would make the next run return into an old one.
    static void expectIdle(const IPCScriptThread& thread)
    {
        EXPECT_EQ(thread.instructionPointer(), -1);
        EXPECT_EQ(thread.callStackDepth(), 0);
    }

    static IPCMessage message(const std::string& bytes)
    {
        std::string copy = bytes;
        IPCMessage msg;
        msg.setData(MemoryChunkPtr(copy.data(), static_cast<int32_t>(copy.size())));
        return msg;
    }

    IPCScriptParser parser;
    IPCScriptController controller;
    std::vector<ThreadErrorRecord> errors;
};

// Statements name their operands, so the number 1 has to come from a constant. The script has two
// commands: the addition at address 0 and the return at address 1.
const char* const kCounterScript =
    "var long count\r\n"
    "const long one = 1\r\n"
    "sub main\r\n"
    "count = count + one\r\n"
    "end\r\n";

TEST_F(ScriptRun, MainRunsAtEveryCallAndVariablesKeepTheirValues)
{
    const auto thread = load(kCounterScript);
    // Variables start at 0 and are not reset between runs, so count goes 0, 1, 2, 3.
    for (int i = 0; i < 3; ++i) {
        controller.callMainSubs();
    }
    EXPECT_EQ(longValue(*thread, "count"), 3);
    EXPECT_TRUE(errors.empty());
    expectIdle(*thread);
}

TEST_F(ScriptRun, RecursionLoopsUntilTheConditionFailsThenUnwinds)
{
    // Each pass of down adds 1 to n and calls down again while n is below 100000, so 100000
    // entries of down stand on the call stack above the one of main. The depth limit must
    // therefore be at least 100001. Subtracting calls from itself puts n back to 0; without that
    // the second run would start at 100000, step to 100001 and stop there.
    const auto thread = load(
        "var long n\r\n"
        "var long calls\r\n"
        "const long one = 1\r\n"
        "const long limit = 100000\r\n"
        "sub down\r\n"
        "n = n + one\r\n"
        "if n < limit then down\r\n"
        "end\r\n"
        "sub main\r\n"
        "n = calls - calls\r\n"
        "down\r\n"
        "calls = calls + one\r\n"
        "end\r\n");
    controller.callMainSubs();
    EXPECT_TRUE(errors.empty()) << errors.front().message;
    EXPECT_EQ(longValue(*thread, "n"), 100000);
    EXPECT_EQ(longValue(*thread, "calls"), 1);
    expectIdle(*thread);
    controller.callMainSubs();
    EXPECT_EQ(longValue(*thread, "n"), 100000);
    EXPECT_EQ(longValue(*thread, "calls"), 2);
}

TEST_F(ScriptRun, EndlessRecursionEndsWithAThreadErrorAtTheDepthLimit)
{
    // The sub forever has no return of its own, and needs none: its last command calls it again,
    // so the commands of main behind it are not reached from there.
    const auto thread = load(
        "var long n\r\n"
        "const long one = 1\r\n"
        "sub forever\r\n"
        "n = n + one\r\n"
        "forever\r\n"
        "sub main\r\n"
        "forever\r\n"
        "end\r\n");
    controller.callMainSubs();
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].threadId, 1);
    EXPECT_EQ(errors[0].code, IPCScriptThread::kErrorStackOverflow);
    EXPECT_EQ(errors[0].message, "Stack overflow.");
    // main's own call and its call of forever take two entries; forever runs once per remaining entry.
    EXPECT_EQ(longValue(*thread, "n"), kIPCScriptMaxCallDepth - 1);
    // The error has to drop the full call stack, not just the entry that did not fit.
    expectIdle(*thread);
}

TEST_F(ScriptRun, DivisionByZeroReportsTheAddressAndTheStackDump)
{
    // Addresses count commands, not lines: divide takes 0 and 1, main takes 2 to 5. The call of
    // divide sits at 3, so its return address is 4.
    const auto thread = load(
        "var long a\r\n"
        "var long zero\r\n"
        "var long c\r\n"
        "const long seven = 7\r\n"
        "sub divide\r\n"
        "c = seven / zero\r\n"
        "end\r\n"
        "sub main\r\n"
        "a = seven\r\n"
        "divide\r\n"
        "a = zero\r\n"
        "end\r\n");
    controller.callMainSubs();
    ASSERT_EQ(errors.size(), 1U);
    // The command's own result is 6, and the thread sets bit 31 on it: 0x80000006, which is
    // -2147483642 as a signed number.
    EXPECT_EQ(errors[0].code, -2147483642);
    // The dump lists the newest entry first: 4 is where divide would return to in main, and -1 is
    // what the call of main stored, as the thread was idle before it.
    EXPECT_EQ(errors[0].message, "Command execution failed. Address: 0. Stack dump: 4; -1; ");
    EXPECT_EQ(longValue(*thread, "a"), 7); // the rest of main did not run
    EXPECT_EQ(longValue(*thread, "c"), 0);
    expectIdle(*thread);

    // Idle after the error, and runs again at the next call.
    controller.callMainSubs();
    EXPECT_EQ(errors.size(), 2U);
    EXPECT_EQ(errors[1].message, errors[0].message);
}

TEST_F(ScriptRun, FailedCommandCodesCarryBit31)
{
    // Each statement fails for a reason of its own: results outside the range of a long give 8
    // (min / minusone would be 2147483648), division by zero 6, writing to a constant 10, and an
    // operator that does not fit its operands 9. The port p has no input while main runs, so
    // comparing it gives 8 and copying it gives 2.
    const struct {
        const char* statement;
        int32_t result;
    } cases[] = {
        {"c = max + one", 8},       {"c = min / minusone", 8}, {"c = min - one", 8}, {"c = max * max", 8},
        {"c = one / zero", 6},      {"one = zero", 10},        {"getlen c one", 10}, {"c = text - text", 9},
        {"if one + one then s", 9}, {"if p = one then s", 8},  {"c = p", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        errors.clear();
        // A fresh controller for each case, because a shared one would run the failing scripts of
        // the earlier cases again and add their errors. The copied callback still writes to the
        // fixture's list.
        IPCScriptController own;
        own.threadError = controller.threadError;
        std::shared_ptr<IPCScriptThread> thread;
        std::string error;
        ASSERT_EQ(parser.parseScript(std::string("var long c\r\nconst long one = 1\r\nconst long zero = 0\r\n"
                                                 "const long minusone = -1\r\n"
                                                 "const long max = 2147483647\r\nconst long min = -2147483648\r\n"
                                                 "const buf text = \"ab\"\r\nport 1 p\r\n"
                                                 "sub s\r\nend\r\nsub main\r\n") +
                                         c.statement + "\r\nend",
                                     thread, error),
                  0)
            << error;
        ASSERT_TRUE(own.addThread(thread));
        own.callMainSubs();
        ASSERT_EQ(errors.size(), 1U);
        // The statement's result with bit 31 set, for example 8 becomes 0x80000008. This keeps
        // command failures apart from the thread's own small codes such as 2 and 3.
        EXPECT_EQ(errors[0].code, static_cast<int32_t>(0x80000000U | static_cast<uint32_t>(c.result)));
        // The return of s is command 0, so the statement under test is command 1.
        EXPECT_EQ(errors[0].message, "Command execution failed. Address: 1. Stack dump: -1; ");
        // A failed command leaves its target as it was.
        EXPECT_EQ(longValue(*thread, "c"), 0);
        expectIdle(*thread);
    }
}

TEST_F(ScriptRun, MainWithoutReturnRunsOnAndFailsAtTheEndOfTheCommands)
{
    // The start of another sub does not stop a run. From address 0 in main it goes on to address 1
    // in other, which is why a ends at 2, and then meets address 2, where there is no command.
    const auto thread = load("var long a\r\nconst long one = 1\r\nsub main\r\na = a + one\r\nsub other\r\na = a + one");
    controller.callMainSubs();
    ASSERT_EQ(errors.size(), 1U);
    // The thread reports this itself, not a command, so the code has no bit 31 and the message no
    // stack dump.
    EXPECT_EQ(errors[0].code, 3);
    EXPECT_EQ(errors[0].message, "Invalid command address.");
    EXPECT_EQ(longValue(*thread, "a"), 2);
    expectIdle(*thread);
}

TEST_F(ScriptRun, CallingAnAddressOutsideTheCommandsFails)
{
    const auto thread = load("sub main\r\nend");
    // The script has one command, at address 0, so 1 is the nearest address behind the end. The
    // others lie far outside on both sides.
    for (const int32_t address : {-5, 1, 999999}) {
        errors.clear();
        thread->callCommand(address);
        ASSERT_EQ(errors.size(), 1U) << address;
        EXPECT_EQ(errors[0].code, 3);
        EXPECT_EQ(errors[0].message, "Invalid command address.");
        expectIdle(*thread);
    }
}

TEST_F(ScriptRun, MainOnTheLastLineFailsAtEveryCall)
{
    // With no command after it, main gets address 0 in an empty command list. Parsing accepts
    // this, and the failure appears at the call.
    load("var long a\r\nsub main");
    controller.callMainSubs();
    controller.callMainSubs();
    ASSERT_EQ(errors.size(), 2U);
    EXPECT_EQ(errors[1].code, 3);

    // Also after the longest command list: the address past it is no return.
    std::string longest = "sub a\r\nend\r\n";
    // Starts at 1 because the return of a already takes one place, so the list ends up with
    // exactly kIPCScriptMaxCommands commands and main points just behind the last.
    for (int32_t i = 1; i < kIPCScriptMaxCommands; ++i) {
        longest += "a\r\n";
    }
    load(longest + "sub main", 2);
    errors.clear();
    controller.callMainSubs();
    // The first script is still loaded and fails again, so its error comes first and the one of
    // thread 2 is at index 1.
    ASSERT_EQ(errors.size(), 2U);
    EXPECT_EQ(errors[1].threadId, 2);
    EXPECT_EQ(errors[1].code, 3);
    EXPECT_EQ(errors[1].message, "Invalid command address.");
}

TEST_F(ScriptRun, ReturnCalledOnAnIdleThreadIsAnUnderflow)
{
    const auto thread = load("sub main\r\nend");
    // The return address is not looked up in the command list. It takes an entry off the call
    // stack, which is empty here, so the result is an underflow and not an invalid address.
    thread->callCommand(kIPCScriptReturnAddress);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].code, 2);
    EXPECT_EQ(errors[0].message, "Stack underflow.");
    expectIdle(*thread);
}

TEST_F(ScriptRun, AFailingThreadDoesNotStopTheOthers)
{
    // The failing script is added first, so the count of 1 below shows that callMainSubs went on
    // to the next thread after the error.
    load("var long zero\r\nsub main\r\nzero = zero / zero\r\nend", 5);
    const auto counter = load(kCounterScript, 6);
    controller.callMainSubs();
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].threadId, 5);
    EXPECT_EQ(longValue(*counter, "count"), 1);
}

TEST_F(ScriptRun, ScriptsWithoutMainRunNothing)
{
    // A script without main is valid and is passed over. It could still do its work through port
    // handlers.
    const auto thread = load("var long a\r\nsub other\r\nend");
    controller.callMainSubs();
    EXPECT_TRUE(errors.empty());
    expectIdle(*thread);
}

TEST_F(ScriptRun, ConditionalCallsChooseThenOrElseAndMayReturn)
{
    // The first condition is true and calls hit, the second is false and calls miss, and the third
    // is false without an else, so the run just goes on. The last names return as its target,
    // which leaves main itself and keeps after at 0.
    const auto thread = load(
        "var long hits\r\n"
        "var long misses\r\n"
        "var long after\r\n"
        "const long one = 1\r\n"
        "const long two = 2\r\n"
        "sub hit\r\n"
        "hits = hits + one\r\n"
        "end\r\n"
        "sub miss\r\n"
        "misses = misses + one\r\n"
        "end\r\n"
        "sub main\r\n"
        "if one < two then hit else miss\r\n"
        "if one > two then hit else miss\r\n"
        "if one > two then hit\r\n"
        "if one = one then return\r\n"
        "after = one\r\n"
        "end\r\n");
    controller.callMainSubs();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(longValue(*thread, "hits"), 1);
    EXPECT_EQ(longValue(*thread, "misses"), 1);
    EXPECT_EQ(longValue(*thread, "after"), 0);
    expectIdle(*thread);
}

TEST_F(ScriptRun, PortMessagesRunTheHandlerWhichReadsThePort)
{
    // The handler copies the port into a buffer before it measures it, because the port has input
    // only while a message is being delivered. The port quiet gets no event line, so its message
    // must not run anything.
    const auto thread = load(
        "var buf last\r\n"
        "var long count\r\n"
        "var long size\r\n"
        "const long one = 1\r\n"
        "port 10 in\r\n"
        "port 11 quiet\r\n"
        "sub onData\r\n"
        "last = in\r\n"
        "getlen last size\r\n"
        "count = count + one\r\n"
        "end\r\n"
        "event in onData\r\n");
    auto host = std::make_shared<IPCPort>();
    host->connect(*controller.getThreadPort(1, 10)->getIPCPort());
    auto hostQuiet = std::make_shared<IPCPort>();
    hostQuiet->connect(*controller.getThreadPort(1, 11)->getIPCPort());

    ASSERT_TRUE(host->send(message("hello")));
    ASSERT_TRUE(hostQuiet->send(message("ignored")));
    // The sends above only queue work, so the handler runs when the loop turns.
    platform::runEventLoopUntil([&] { return longValue(*thread, "count") == 1; }, 2s);
    // Works off what is still waiting, so that a second, wrong run of the handler would show in
    // count below.
    platform::runPostedEvents();
    EXPECT_EQ(bufferValue(*thread, "last"), "hello");
    EXPECT_EQ(longValue(*thread, "size"), 5);
    EXPECT_EQ(longValue(*thread, "count"), 1);
    EXPECT_TRUE(errors.empty());
    expectIdle(*thread);
    // Outside a delivery the port has no input.
    EXPECT_FALSE(controller.getThreadPort(1, 10)->getInput().has_value());
}

TEST_F(ScriptRun, AssigningToAPortSendsTheBytes)
{
    const auto thread = load(
        "const buf text = \"ping\"\r\n"
        "const long number = 258\r\n"
        "port 3 out\r\n"
        "sub main\r\n"
        "out = text\r\n"
        "out = number\r\n"
        "end\r\n");
    auto host = std::make_shared<IPCPort>();
    HostObserver observer;
    host->addObserver(observer);
    host->connect(*controller.getThreadPort(1, 3)->getIPCPort());
    controller.callMainSubs();
    platform::runEventLoopUntil([&] { return observer.received.size() == 2; }, 2s);
    ASSERT_EQ(observer.received.size(), 2U);
    EXPECT_EQ(observer.received[0], "ping");
    // A long goes out as its four bytes, least significant first: 258 is 0x0102, so 02 01 00 00.
    // The length is given because the string would otherwise end at the first zero byte.
    EXPECT_EQ(observer.received[1], std::string("\x02\x01\x00\x00", 4));
    EXPECT_TRUE(errors.empty());
    // The observer is declared after the host port and is destroyed before it, so it has to be
    // taken off the port first.
    host->removeObserver(observer);
}

TEST_F(ScriptRun, AHandlerFailureIsReportedAndTheNextMessageRunsAgain)
{
    const auto thread = load(
        "var long c\r\n"
        "var long zero\r\n"
        "port 4 in\r\n"
        "sub onData\r\n"
        "c = in / zero\r\n"
        "end\r\n"
        "event in onData\r\n");
    auto host = std::make_shared<IPCPort>();
    host->connect(*controller.getThreadPort(1, 4)->getIPCPort());
    // Both messages are sent before the loop turns. The second error shows that the first failure
    // left the thread able to take the next delivery.
    host->send(message("x"));
    host->send(message("y"));
    platform::runEventLoopUntil([&] { return errors.size() == 2; }, 2s);
    ASSERT_EQ(errors.size(), 2U);
    // A port read as bytes cannot be divided: the byte calculation refuses "/".
    EXPECT_EQ(errors[0].code, static_cast<int32_t>(0x80000009U));
    EXPECT_EQ(errors[0].message, "Command execution failed. Address: 0. Stack dump: -1; ");
    expectIdle(*thread);
}

// Stands for a message library that delivers during the send: executing it
// delivers a message at a port of its own thread at once.
class DeliverNowCommand : public IIPCScriptCommand {
public:
    // Keeps a reference, so the port must live as long as the command. Here both belong to the
    // same thread.
    explicit DeliverNowCommand(IPCScriptThreadPort& port) : port_(port) {}
    int32_t execute() override
    {
        IPCMessage msg;
        msg.setLong(77);
        // Goes straight to the port, past the event loop, so the handler is triggered while this
        // command is still executing.
        port_.onMessage(msg);
        return 0;
    }

private:
    IPCScriptThreadPort& port_;
};

TEST_F(ScriptRun, ADeliveryDuringARunRunsTheHandlerThenTheRestOnce)
{
    // Gives handler the addresses 0 to 3 and rest 4 to 6. The commands added below follow at 7, 8
    // and 9.
    const auto thread = load(
        "var long counter\r\n"
        "var long h\r\n"
        "var long r\r\n"
        "var long seen\r\n"
        "const long one = 1\r\n"
        "port 5 p\r\n"
        "sub handler\r\n"
        "h = counter\r\n"
        "seen = p\r\n"
        "counter = counter + one\r\n"
        "end\r\n"
        "event p handler\r\n"
        "sub rest\r\n"
        "r = counter\r\n"
        "counter = counter + one\r\n"
        "end\r\n");
    // main: deliver, then call rest, then return.
    const auto mainAddress = static_cast<int32_t>(thread->getCommands().size());
    // Index 0 is the place in the port list, not the port's id, which is 5.
    ASSERT_TRUE(thread->addCommand(std::make_unique<DeliverNowCommand>(*thread->getPorts()[0])));
    auto callRest = std::make_unique<IPCScriptCommandCall>();
    // 4 is the address of the first command of rest, so it has to change when commands are added
    // to the script above.
    callRest->init(thread.get(), 4);
    ASSERT_TRUE(thread->addCommand(std::move(callRest)));
    auto ret = std::make_unique<IPCScriptCommandCall>();
    ret->initAsReturn(thread.get());
    ASSERT_TRUE(thread->addCommand(std::move(ret)));
    // The text declares no main, so the start address is set by hand, taken from the command count
    // before the three commands were added.
    thread->setMainSubAddress(mainAddress);

    controller.callMainSubs();
    EXPECT_TRUE(errors.empty());
    // The values show the order. The handler sees counter at 0 and raises it to 1, then rest sees
    // 1 and raises it to 2. Had rest run first, h would be 1; had it run twice, counter would be
    // 3.
    EXPECT_EQ(longValue(*thread, "h"), 0);
    EXPECT_EQ(longValue(*thread, "seen"), 77);
    EXPECT_EQ(longValue(*thread, "r"), 1);
    EXPECT_EQ(longValue(*thread, "counter"), 2);
    expectIdle(*thread);
}

TEST_F(ScriptRun, AReturnHandlerOnAnIdleThreadUnderflows)
{
    // The fourth word of a port line names the handler, which may be return. Nothing has been
    // called on the idle thread, so there is no entry to take off.
    const auto thread = load("port 2 p return");
    thread->getPorts()[0]->onMessage(message("z"));
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].code, 2);
    EXPECT_EQ(errors[0].message, "Stack underflow.");
}

TEST_F(ScriptRun, UnknownPortIdAndReleasedPorts)
{
    const auto thread =
        load("var long count\r\nconst long one = 1\r\nsub h\r\ncount = count + one\r\nend\r\nport 9 p h");
    // Calls the thread directly, since a message that comes through a port would carry the id of a
    // port that exists.
    thread->onPortMsg(77, message(""));
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].code, 1);
    EXPECT_EQ(errors[0].message, "Unable to resolve portId.");

    auto* port = controller.getThreadPort(1, 9);
    ASSERT_NE(port, nullptr);
    port->onMessage(message("a"));
    EXPECT_EQ(longValue(*thread, "count"), 1);
    // Release gives up the underlying port but leaves the script port in the thread's list, so the
    // pointer stays usable and a late message is dropped without an error.
    port->release();
    EXPECT_EQ(port->getIPCPort(), nullptr);
    port->onMessage(message("b"));
    EXPECT_EQ(longValue(*thread, "count"), 1);
}

TEST_F(ScriptRun, ControllerFindsThreadsAndPortsAndRefusesDuplicateIds)
{
    load("port 1 a\r\nport 2 b", 3);
    std::shared_ptr<IPCScriptThread> twin;
    std::string error;
    // An empty text is a valid script, which gives a second thread to try the taken id with.
    ASSERT_EQ(parser.parseScript("", twin, error), 0);
    twin->setId(3);
    EXPECT_FALSE(controller.addThread(twin));
    EXPECT_NE(controller.getThreadById(3), nullptr);
    EXPECT_EQ(controller.getThreadById(4), nullptr);
    EXPECT_EQ(controller.getThreadPort(3, 2)->portName(), "b");
    EXPECT_EQ(controller.getThreadPort(3, 5), nullptr);
    EXPECT_EQ(controller.getThreadPort(4, 1), nullptr);

    // Held across the release so that the thread can still be looked at afterwards: it must have
    // lost both its ports' connections and its way back to the controller.
    const auto thread = controller.getThreadById(3);
    controller.release();
    EXPECT_EQ(controller.threadCount(), 0);
    EXPECT_EQ(thread->getPorts()[0]->getIPCPort(), nullptr);
    EXPECT_EQ(thread->controller(), nullptr);
}

TEST_F(ScriptRun, AnErrorInAPortHandlerMayReleaseEverything)
{
    // Releases the controller from inside the error report, while the handler's run and the port's
    // delivery are still on the C++ stack. The thread has to stay alive until those calls have
    // returned.
    controller.threadError = [this](int32_t id, int32_t code, const std::string& message) {
        errors.push_back({id, code, message});
        controller.release();
    };
    std::weak_ptr<IPCScriptThread> weak;
    auto host = std::make_shared<IPCPort>();
    {
        const auto thread = load("var long zero\r\nport 1 in\r\nsub h\r\nzero = zero / zero\r\nend\r\nevent in h");
        // The strong reference ends with this block, so the controller is left as the owner and
        // expired() below can show that the release really freed the thread.
        weak = thread;
        host->connect(*controller.getThreadPort(1, 1)->getIPCPort());
    }
    ASSERT_TRUE(host->send(message("a")));
    platform::runEventLoopUntil([&] { return !errors.empty(); }, 2s);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_TRUE(weak.expired());
    // The script port is gone: the host's port has nobody left to send to.
    EXPECT_FALSE(host->send(message("b")));
}

TEST_F(ScriptRun, AThreadWithoutControllerReportsNothing)
{
    std::shared_ptr<IPCScriptThread> thread;
    std::string error;
    ASSERT_EQ(parser.parseScript("var long zero\r\nsub main\r\nzero = zero / zero\r\nend", thread, error), 0);
    // Started directly, since no controller holds the thread. The error still ends the run and
    // clears the stack, but has nowhere to be reported.
    thread->callMainSub();
    expectIdle(*thread);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ScriptRun, FindByNameLowersTheCallersText)
{
    const auto thread = load("var long Counter\r\nport 1 Out");
    // A variable and not a literal, because the lookup writes the lowered text back. Names in
    // scripts match without regard to case, and the result is an index, counted separately for
    // variables and ports.
    std::string name = "COUNTER";
    EXPECT_EQ(thread->findVarByName(name), 0);
    EXPECT_EQ(name, "counter");
    name = "OuT";
    EXPECT_EQ(thread->findPortByName(name), 0);
    EXPECT_EQ(name, "out");
    name = "missing";
    EXPECT_EQ(thread->findVarByName(name), -1);
}

TEST_F(ScriptRun, AnErrorHandlerMayReleaseTheControllerDuringARun)
{
    // Here the release comes while callMainSubs is going through its threads, so the loop must
    // cope with the list being emptied under it.
    controller.threadError = [this](int32_t, int32_t, const std::string&) { controller.release(); };
    std::weak_ptr<IPCScriptThread> weak;
    {
        const auto thread = load("var long zero\r\nsub main\r\nzero = zero / zero\r\nend");
        weak = thread;
    }
    controller.callMainSubs();
    EXPECT_EQ(controller.threadCount(), 0);
    EXPECT_TRUE(weak.expired());
}

} // namespace
} // namespace varnel

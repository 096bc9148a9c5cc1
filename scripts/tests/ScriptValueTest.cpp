/*
 * Checks how script values are stored, read, compared and written, and which result codes the
 * commands give. Variables are tried alone first; then a fixture parses a few declarations and the
 * tests reach them by index, through operands and through commands whose execute is called
 * directly. No controller takes part, so a failure is seen as the returned code and not as a
 * reported error. The last test covers the rules by which a thread accepts variables and ports.
 */
#include "scripts/IPCScriptCommandGetLen.h"
#include "scripts/IPCScriptCommandIf.h"
#include "scripts/IPCScriptCommandSet.h"
#include "scripts/IPCScriptOperand.h"
#include "scripts/IPCScriptParser.h"
#include "scripts/IPCScriptVariableBuffer.h"
#include "scripts/IPCScriptVariableLong.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel {
namespace {

// Makes no copy: the view points into the caller's string, which must stay alive and unchanged in
// size while the view is used.
MemoryChunkPtr viewOf(std::string& bytes)
{
    return {bytes.data(), static_cast<int32_t>(bytes.size())};
}

TEST(ScriptVariables, PlainVariableHasNoTypeAndNoData)
{
    IIPCScriptVariable plain;
    plain.init("name", true);
    EXPECT_EQ(plain.getType(), eIPCScriptVarTypeUndefined);
    EXPECT_FALSE(plain.getDataPtr().has_value());
    EXPECT_EQ(plain.getName(), "name");
    EXPECT_TRUE(plain.isConst());
    std::string bytes = "abcd";
    // There is no storage to copy into, so the call just has to return without effect.
    plain.copyFromPtr(viewOf(bytes));
}

TEST(ScriptVariables, LongTakesAtMostFourBytesFromTheLeastSignificant)
{
    IPCScriptVariableLong var;
    EXPECT_EQ(var.getType(), eIPCScriptVarTypeLong);
    var.setValue(0x11223344);
    std::string two("\xAA\xBB", 2);
    // Two bytes replace the two lowest ones and leave the rest: AA and BB turn 0x11223344 into
    // 0x1122BBAA.
    var.copyFromPtr(viewOf(two));
    EXPECT_EQ(var.getValue(), 0x1122BBAA);
    std::string six("\x01\x02\x03\x04\x05\x06", 6);
    // Bytes after the fourth are ignored, and an empty view below changes nothing.
    var.copyFromPtr(viewOf(six));
    EXPECT_EQ(var.getValue(), 0x04030201);
    std::string none;
    var.copyFromPtr(viewOf(none));
    EXPECT_EQ(var.getValue(), 0x04030201);

    // The view is the value itself.
    auto view = var.getDataPtr();
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->getLength(), 4);
    view->writeLong(-5);
    EXPECT_EQ(var.getValue(), -5);
}

TEST(ScriptVariables, BufferIsReplacedWholeAndEmptiedByOversizedData)
{
    IPCScriptVariableBuffer var;
    EXPECT_EQ(var.getType(), eIPCScriptVarTypeBuffer);
    // An empty buffer still has data, of length 0, unlike the plain variable above, which has
    // none.
    EXPECT_EQ(var.getDataPtr()->getLength(), 0);
    // Longer than the four bytes that follow, so a copy that just overwrote the start would leave
    // a visible tail.
    var.getValue().AppendStr("previous content");
    std::string four("wxyz");
    var.copyFromPtr(viewOf(four));
    EXPECT_EQ(var.getDataPtr()->view(), "wxyz");

    std::string limit(static_cast<std::size_t>(kIPCScriptMaxBufferBytes), 'q');
    // The limit itself still fits. One byte more empties the buffer; it neither cuts the data nor
    // keeps the old content.
    var.copyFromPtr(viewOf(limit));
    EXPECT_EQ(var.getDataPtr()->getLength(), kIPCScriptMaxBufferBytes);
    std::string over(static_cast<std::size_t>(kIPCScriptMaxBufferBytes) + 1, 'q');
    var.copyFromPtr(viewOf(over));
    EXPECT_EQ(var.getDataPtr()->getLength(), 0);
}

// A thread with the variables the operand and command cases use.
class ScriptValues : public ::testing::Test {
protected:
    // The tests address variables by their place in this text, so a new declaration has to go
    // after the others. The port has id 1 but index 0.
    ScriptValues()
    {
        std::string error;
        const int32_t code = IPCScriptParser().parseScript(
            "var long a\r\n"       // 0
            "var long b\r\n"       // 1
            "var long c\r\n"       // 2
            "var buf x\r\n"        // 3
            "var buf y\r\n"        // 4
            "var buf z\r\n"        // 5
            "const long k = 5\r\n" // 6
            "port 1 p\r\n",
            thread, error);
        EXPECT_EQ(code, 0) << error;
    }

    // The cast is unchecked: of the declarations above, 0, 1, 2 and 6 are longs and fit here,
    // while 3, 4 and 5 belong to bufVar.
    IPCScriptVariableLong& longVar(int32_t i)
    {
        return static_cast<IPCScriptVariableLong&>(*thread->getVars()[static_cast<std::size_t>(i)]);
    }
    IPCScriptVariableBuffer& bufVar(int32_t i)
    {
        return static_cast<IPCScriptVariableBuffer&>(*thread->getVars()[static_cast<std::size_t>(i)]);
    }
    void setBuf(int32_t i, const std::string& bytes)
    {
        // AppendStr adds to what is there, so the old content has to go first.
        bufVar(i).getValue().clear();
        bufVar(i).getValue().AppendStr(bytes);
    }
    std::string bufText(int32_t i) { return std::string(bufVar(i).getValue().view()); }

    // Building an operand does not check the index. A wrong one shows when the operand is read or
    // written, which lets the tests pass 99 or -1.
    IPCScriptOperand operand(EnumIPCScriptOperandType type, int32_t index)
    {
        IPCScriptOperand op;
        op.init(type, index, thread.get());
        return op;
    }

    // Runs the statement "target = a op b" with variable indexes for all three and returns the
    // result code. With opNone it is a plain copy of a, and callers pass 0 for b.
    int32_t set(int32_t target, int32_t a, int32_t op, int32_t b)
    {
        IPCScriptCommandSet command;
        command.init(thread.get(), optVar, target, optVar, a, op, optVar, b);
        return command.execute();
    }

    std::shared_ptr<IPCScriptThread> thread;
};

TEST_F(ScriptValues, OperandReadsLongsOnlyFromLongVariables)
{
    longVar(0).setValue(42);
    int32_t value = 7;
    EXPECT_TRUE(operand(optVar, 0).getLongValue(value));
    EXPECT_EQ(value, 42);
    value = 7;
    EXPECT_FALSE(operand(optVar, 3).getLongValue(value));
    EXPECT_FALSE(operand(optPort, 0).getLongValue(value));
    EXPECT_FALSE(operand(optVar, 99).getLongValue(value));
    EXPECT_FALSE(operand(optVar, -1).getLongValue(value));
    // None of the refused reads touched the output. A buffer is not converted to a number, even
    // though it is a valid variable.
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(operand(optVar, 99).getDataPtr().has_value());
    EXPECT_FALSE(operand(optPort, 5).getDataPtr().has_value());
    // A port outside a delivery has no data.
    EXPECT_FALSE(operand(optPort, 0).getDataPtr().has_value());
}

TEST_F(ScriptValues, CompareLongsBuffersAndMixtures)
{
    const struct {
        int32_t aValue;
        std::string xText;
        std::string yText;
        int32_t first;
        int32_t second;
        // Two longs are compared as signed numbers. As soon as one side is a buffer, both are
        // compared as text, with the long giving its four bytes, least significant first.
        int32_t expected;
    } cases[] = {
        {-1, "", "", 0, 1, -1},                                // longs -1 and 0: signed order
        {0, "ab", "ab", 3, 4, 0},                              // equal buffers
        {0, "ab", "abc", 3, 4, -1},                            // proper prefix is smaller
        {0, "abc", "ab", 3, 4, 1},     {65, "A", "", 0, 3, 1}, // long 65 as text "A\0\0\0" against "A"
        {0, "\x7F", "\x80", 3, 4, -1},
    };
    for (const auto& c : cases) {
        longVar(0).setValue(c.aValue);
        longVar(1).setValue(0);
        setBuf(3, c.xText);
        setBuf(4, c.yText);
        int32_t r = 99;
        EXPECT_TRUE(operand(optVar, c.first).compare(operand(optVar, c.second), r));
        EXPECT_EQ(r, c.expected) << c.first << " vs " << c.second;
    }
    longVar(0).setValue(-1);
    longVar(1).setValue(1);
    int32_t r = 99;
    EXPECT_TRUE(operand(optVar, 0).compare(operand(optVar, 1), r));
    EXPECT_EQ(r, -1);
    r = 99;
    // Without a message being delivered the port has nothing to compare, on either side, and the
    // result stays at 99.
    EXPECT_FALSE(operand(optPort, 0).compare(operand(optVar, 1), r));
    EXPECT_FALSE(operand(optVar, 3).compare(operand(optPort, 0), r));
    EXPECT_EQ(r, 99);
}

TEST_F(ScriptValues, SetValueResultCodes)
{
    ByteArray bytes;
    std::string data("\x09\x00\x00\x00", 4);
    bytes.initFromMemoryChunkPtr(viewOf(data));
    // The codes tell the reasons apart: 2 for a variable index that does not exist, 10 for a
    // constant, 3 for an unknown port and 4 for an operand type that is neither.
    EXPECT_EQ(operand(optVar, 99).setValue(bytes), 2);
    EXPECT_EQ(operand(optVar, 6).setValue(bytes), 10);
    EXPECT_EQ(longVar(6).getValue(), 5);
    EXPECT_EQ(operand(optPort, 9).setValue(bytes), 3);
    EXPECT_EQ(operand(static_cast<EnumIPCScriptOperandType>(7), 0).setValue(bytes), 4);
    EXPECT_EQ(operand(optVar, 0).setValue(bytes), 0);
    EXPECT_EQ(longVar(0).getValue(), 9);
    EXPECT_EQ(operand(optPort, 0).setValue(bytes), 0); // sent, nobody listening
}

TEST_F(ScriptValues, LongCalculationTable)
{
    const struct {
        int32_t a;
        int32_t op;
        int32_t b;
        int32_t code;
        // The target is set to 100 before each case, so 100 here means that the failed command did
        // not write. Division drops the fraction towards zero, so -7 / 2 is -3 and not -4.
        int32_t value;
    } cases[] = {
        {2, opAdd, 3, 0, 5},
        {2, opSubtract, 3, 0, -1},
        {-4, opMultiply, 3, 0, -12},
        {-7, opDivide, 2, 0, -3},
        {7, opDivide, -2, 0, -3},
        {7, opDivide, 0, 6, 100},
        {2147483647, opAdd, 1, 8, 100},
        {-2147483647 - 1, opSubtract, 1, 8, 100},
        {-2147483647 - 1, opDivide, -1, 8, 100},
        {-2147483647 - 1, opMultiply, -1, 8, 100},
        {65536, opMultiply, 65536, 8, 100},
        {-2147483647 - 1, opAdd, 0, 0, -2147483647 - 1},
        {3, opLarger, 2, 0, -1},
        {2, opLarger, 3, 0, 0},
        {3, opEquals, 3, 0, -1},
        {3, opNotEquals, 3, 0, 0},
        {-1, opLess, 1, 0, -1},
        {3, opLargerOrEquals, 3, 0, -1},
        {4, opLessOrEquals, 3, 0, 0},
        {1, 11, 1, 7, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " op" + std::to_string(c.op) + " " + std::to_string(c.b));
        longVar(0).setValue(c.a);
        longVar(1).setValue(c.b);
        longVar(2).setValue(100);
        // Index 2 is the target c, and a and b hold the case's operands.
        EXPECT_EQ(set(2, 0, c.op, 1), c.code);
        EXPECT_EQ(longVar(2).getValue(), c.value);
    }
}

TEST_F(ScriptValues, ByteCalculationComparesAsTextAndAddCopiesTheFirst)
{
    setBuf(3, "abd");
    setBuf(4, "abc");
    EXPECT_EQ(set(2, 3, opLarger, 4), 0);
    EXPECT_EQ(longVar(2).getValue(), 1); // 1, not -1 as for longs
    EXPECT_EQ(set(2, 3, opLess, 4), 0);
    EXPECT_EQ(longVar(2).getValue(), 0);
    // A buffer target takes the four bytes of the truth value.
    EXPECT_EQ(set(5, 3, opNotEquals, 4), 0);
    // Truth is 1 here, written as a long: 01 00 00 00.
    EXPECT_EQ(bufText(5), std::string("\x01\x00\x00\x00", 4));

    // Its bytes in memory order are 61 62 63 64, which read "abcd". One buffer among the operands
    // is enough for the byte calculation, where adding gives the first operand and ignores the
    // second.
    longVar(0).setValue(0x64636261);
    EXPECT_EQ(set(5, 0, opAdd, 3), 0);
    EXPECT_EQ(bufText(5), "abcd");
    EXPECT_EQ(set(5, 3, opAdd, 0), 0);
    EXPECT_EQ(bufText(5), "abd");

    for (const int32_t op : {opSubtract, opMultiply, opDivide}) {
        // Filled again for each operator, so each refusal is checked against a fresh target.
        setBuf(5, "kept");
        EXPECT_EQ(set(5, 3, op, 4), 9);
        EXPECT_EQ(bufText(5), "kept");
    }
    // An unknown operator gives 7, while a known one that bytes do not support gives 9.
    EXPECT_EQ(set(5, 3, 12, 4), 7);

    IPCScriptCommandSet fromPort;
    fromPort.init(thread.get(), optVar, 5, optPort, 0, opAdd, optVar, 3);
    // The port has no input outside a delivery, so its data cannot be fetched, whether for a
    // calculation or for the plain copy below.
    EXPECT_EQ(fromPort.execute(), 2);
    IPCScriptCommandSet copyPort;
    copyPort.init(thread.get(), optVar, 5, optPort, 0, opNone, optVar, 0);
    EXPECT_EQ(copyPort.execute(), 2);
}

TEST_F(ScriptValues, PlainCopiesBetweenKindsAndFromItself)
{
    longVar(0).setValue(0x44434241);
    EXPECT_EQ(set(3, 0, opNone, 0), 0);
    EXPECT_EQ(bufText(3), "ABCD");
    setBuf(4, "wxyz++");
    longVar(1).setValue(0);
    EXPECT_EQ(set(1, 4, opNone, 0), 0);
    // The long takes the first four bytes, 77 78 79 7A, as its value from the lowest up; the two
    // plus signs are left out.
    EXPECT_EQ(longVar(1).getValue(), 0x7A797877);
    setBuf(4, "self");
    // Source and target are the same buffer, so the bytes must survive the replacement of the
    // target.
    EXPECT_EQ(set(4, 4, opAdd, 4), 0);
    EXPECT_EQ(bufText(4), "self");
    EXPECT_EQ(set(6, 0, opNone, 0), 10);
    EXPECT_EQ(longVar(6).getValue(), 5);
}

TEST_F(ScriptValues, GetLenOfLongsAndBuffers)
{
    const auto getLen = [&](int32_t source, int32_t target) {
        IPCScriptCommandGetLen command;
        command.init(thread.get(), source, target);
        return command.execute();
    };
    EXPECT_EQ(getLen(0, 2), 0);
    // A long counts as four bytes, whatever its value.
    EXPECT_EQ(longVar(2).getValue(), 4);
    setBuf(3, "");
    EXPECT_EQ(getLen(3, 2), 0);
    EXPECT_EQ(longVar(2).getValue(), 0);
    setBuf(3, "hello");
    setBuf(4, "old content");
    EXPECT_EQ(getLen(3, 4), 0);
    // The length is stored as a long, so a buffer target ends up with four bytes and loses its old
    // content.
    EXPECT_EQ(bufText(4), std::string("\x05\x00\x00\x00", 4));
    // A missing source and a missing target give the same code, 2; a constant target gives 10 and
    // keeps its value.
    EXPECT_EQ(getLen(99, 2), 2);
    EXPECT_EQ(getLen(0, 99), 2);
    EXPECT_EQ(getLen(0, 6), 10);
    EXPECT_EQ(longVar(6).getValue(), 5);
}

TEST_F(ScriptValues, ConditionalCallCodes)
{
    // The second operand is always variable 1, and -1 as elseSub means that there is no else.
    const auto run = [&](EnumIPCScriptOperandType type1, int32_t op, int32_t thenSub, int32_t elseSub) {
        IPCScriptCommandIf command;
        command.init(thread.get(), type1, 0, op, optVar, 1, thenSub, elseSub);
        return command.execute();
    };
    // Arithmetic and a missing operator form no condition, so the command refuses with 9. A port
    // without input fails the comparison itself, with 8.
    EXPECT_EQ(run(optVar, opAdd, 0, -1), 9);
    EXPECT_EQ(run(optVar, opNone, 0, -1), 9);
    EXPECT_EQ(run(optPort, opEquals, 0, -1), 8);
    longVar(0).setValue(1);
    longVar(1).setValue(2);
    // Condition false and no else-sub: nothing happens.
    EXPECT_EQ(run(optVar, opLarger, 0, -1), 0);
    // No call was made: nothing was put on the stack and the thread did not start.
    EXPECT_EQ(thread->callStackDepth(), 0);
    EXPECT_EQ(thread->instructionPointer(), -1);
}

TEST(ScriptCommands, PlainCommandIsANopThatFails)
{
    IIPCScriptCommand plain;
    EXPECT_EQ(plain.getCommandType(), scNop);
    // The base class reports failure, so a command that does not override execute cannot pass for
    // one that worked. It has no thread until it is initialised.
    EXPECT_EQ(plain.execute(), 1);
    EXPECT_EQ(plain.getContext(), nullptr);
}

} // namespace
} // namespace varnel

namespace varnel {
namespace {

std::unique_ptr<IIPCScriptVariable> longNamed(const std::string& name)
{
    auto var = std::make_unique<IPCScriptVariableLong>();
    var->init(name, false);
    return var;
}

// The port is tied to the thread but not yet in its list; addPort decides about that. The -1 means
// no handler.
std::unique_ptr<IPCScriptThreadPort> portNamed(IPCScriptThread& thread, int32_t id, const std::string& name)
{
    auto port = std::make_unique<IPCScriptThreadPort>();
    port->init(&thread, id, name, -1);
    return port;
}

TEST(ScriptThreadLists, AddRefusesEmptyAndSharedNamesAndRepeatedPortIds)
{
    IPCScriptThread thread;
    EXPECT_TRUE(thread.addVar(longNamed("a")));
    EXPECT_FALSE(thread.addVar(longNamed("a")));
    EXPECT_FALSE(thread.addVar(longNamed("")));
    EXPECT_TRUE(thread.addPort(portNamed(thread, 1, "p")));
    // Variables and ports share one set of names, so a port cannot be called a, and further down a
    // variable cannot be called p.
    EXPECT_FALSE(thread.addPort(portNamed(thread, 2, "a")));
    // The name q is free; the refusal is due to the id, which is already taken.
    EXPECT_FALSE(thread.addPort(portNamed(thread, 1, "q")));
    EXPECT_FALSE(thread.addPort(portNamed(thread, 3, "")));
    EXPECT_FALSE(thread.addVar(longNamed("p")));
    EXPECT_EQ(thread.getVars().size(), 1U);
    EXPECT_EQ(thread.getPorts().size(), 1U);
    // The result is the place in the list, so id 1 gives 0. Id 2 is not found because its port was
    // refused above.
    EXPECT_EQ(thread.findPortById(1), 0);
    EXPECT_EQ(thread.findPortById(2), -1);

    // A new script port is unnamed and has no id, handler or input.
    IPCScriptThreadPort fresh;
    EXPECT_EQ(fresh.portName(), "Unnamed port");
    EXPECT_EQ(fresh.portId(), -1);
    EXPECT_EQ(fresh.handlerId(), -1);
    EXPECT_NE(fresh.getIPCPort(), nullptr);
    EXPECT_FALSE(fresh.getInput().has_value());
}

} // namespace
} // namespace varnel

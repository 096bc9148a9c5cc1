/*
 * Holds a script's variables, ports and commands and runs the commands in a loop. A run starts
 * from the main sub, a port message or callCommand, and commands steer it by calling jumpTo, which
 * changes ip_. The value -1 in ip_ marks an idle thread: the first call pushes it as the return
 * address, so the last return brings it back and ends the loop. An error empties the stack, sets
 * ip_ to -1 and goes to the controller if one is set.
 */
#include "scripts/IPCScriptThread.h"

#include "scripts/IPCScriptController.h"
#include "scripts/ScriptLineTokens.h"

#include <limits>

namespace varnel {

// Ports are released and destroyed first, while the variables and commands still exist. Left to
// the language, members would go in reverse order of declaration, with commands and variables
// before ports.
IPCScriptThread::~IPCScriptThread()
{
    killThread();
    ports_.clear();
    commands_.clear();
    vars_.clear();
}

void IPCScriptThread::reset()
{
    callStack_.clear();
    ip_ = -1;
}

void IPCScriptThread::killThread()
{
    for (auto& port : ports_) {
        port->release();
    }
}

bool IPCScriptThread::addVar(std::unique_ptr<IIPCScriptVariable> newVar)
{
    if (!newVar || newVar->getName().empty() || varByName_.contains(newVar->getName()) ||
        portByName_.contains(newVar->getName()) || vars_.size() >= std::numeric_limits<int32_t>::max()) {
        return false;
    }
    // The position is taken before push_back grows the list, and the name before the move empties
    // newVar.
    varByName_.emplace(newVar->getName(), static_cast<int32_t>(vars_.size()));
    vars_.push_back(std::move(newVar));
    return true;
}

bool IPCScriptThread::addPort(std::unique_ptr<IPCScriptThreadPort> newPort)
{
    if (!newPort || newPort->portName().empty() || varByName_.contains(newPort->portName()) ||
        portByName_.contains(newPort->portName()) || portById_.contains(newPort->portId()) ||
        ports_.size() >= std::numeric_limits<int32_t>::max()) {
        return false;
    }
    const auto position = static_cast<int32_t>(ports_.size());
    portByName_.emplace(newPort->portName(), position);
    portById_.emplace(newPort->portId(), position);
    ports_.push_back(std::move(newPort));
    return true;
}

bool IPCScriptThread::addCommand(std::unique_ptr<IIPCScriptCommand> newCommand)
{
    if (!newCommand || commands_.size() >= static_cast<std::size_t>(kIPCScriptMaxCommands)) {
        return false;
    }
    commands_.push_back(std::move(newCommand));
    return true;
}

int32_t IPCScriptThread::findPortByName(std::string& portName) const
{
    portName = scrivane::toLowerName(portName);
    const auto it = portByName_.find(portName);
    return it == portByName_.end() ? -1 : it->second;
}

int32_t IPCScriptThread::findVarByName(std::string& varName) const
{
    varName = scrivane::toLowerName(varName);
    const auto it = varByName_.find(varName);
    return it == varByName_.end() ? -1 : it->second;
}

int32_t IPCScriptThread::findPortById(int32_t portId) const
{
    const auto it = portById_.find(portId);
    return it == portById_.end() ? -1 : it->second;
}

bool IPCScriptThread::pushReturnAddress()
{
    if (callStack_.size() >= kIPCScriptMaxCallDepth) {
        threadError(kErrorStackOverflow, "Stack overflow.");
        return false;
    }
    callStack_.pushBack(ip_);
    return true;
}

// From idle, a call to 7 pushes -1 and sets ip_ to 7. If command 7 calls 20, 8 is pushed; the
// returns then pop 8 and -1.
bool IPCScriptThread::transferTo(int32_t address)
{
    if (address != kIPCScriptReturnAddress) {
        if (!pushReturnAddress()) {
            return false;
        }
        ip_ = address;
        return true;
    }
    if (callStack_.isEmpty()) {
        threadError(kErrorStackUnderflow, "Stack underflow.");
        return false;
    }
    ip_ = callStack_.popBack();
    return true;
}

void IPCScriptThread::jumpTo(int32_t address)
{
    // The result can be dropped: after an error ip_ is -1, which ends the loop in run.
    transferTo(address);
}

void IPCScriptThread::callCommand(int32_t commandIndex)
{
    // A handler of the error event may drop the last owner of this thread.
    const auto keepAlive = weak_from_this().lock();
    // A call runs even at a negative address, which then fails as outside the
    // commands; a return to the idle mark (-1) ends quietly.
    if (transferTo(commandIndex) && (commandIndex != kIPCScriptReturnAddress || ip_ >= 0)) {
        run();
    }
}

void IPCScriptThread::run()
{
    // The first address is checked even when negative: a host may start a run anywhere.
    do {
        if (ip_ < 0 || static_cast<std::size_t>(ip_) >= commands_.size()) {
            threadError(kErrorInvalidAddress, "Invalid command address.");
            return;
        }
        const int32_t address = ip_;
        // Advanced before execute, so a call made by the command pushes the address after it and a
        // jump isn't overwritten.
        ip_ = address + 1;
        const int32_t result = commands_[static_cast<std::size_t>(address)]->execute();
        if (result != kIPCScriptOk) {
            // The top bit keeps command failures apart from the thread's own codes 1 to 4: result
            // 2 becomes 0x80000002.
            const auto code = static_cast<int32_t>(static_cast<uint32_t>(result) | 0x80000000U);
            std::string message = "Command execution failed. Address: %s0. Stack dump: %s1";
            message.replace(message.find("%s0"), 3, std::to_string(address));
            // The dump is taken before threadError, which empties the stack.
            message.replace(message.find("%s1"), 3, stackDump());
            threadError(code, message);
            return;
        }
    } while (ip_ >= 0);
}

// Newest address first: a stack of -1 and then 8 gives "8; -1; ".
std::string IPCScriptThread::stackDump() const
{
    std::string dump;
    for (int32_t i = callStack_.size() - 1; i >= 0; --i) {
        dump += std::to_string(callStack_.at(i));
        dump += "; ";
    }
    return dump;
}

void IPCScriptThread::threadError(int32_t code, const std::string& message)
{
    // Reset comes first, so the error handler finds the thread idle.
    reset();
    if (controller_ != nullptr) {
        controller_->onThreadError(id_, code, message);
    }
}

// The message itself isn't used here; a script reads a port's data through an operand.
void IPCScriptThread::onPortMsg(int32_t portId, const IPCMessage&)
{
    const int32_t position = findPortById(portId);
    if (position < 0) {
        threadError(kErrorUnresolvedPort, "Unable to resolve portId.");
        return;
    }
    const int32_t handler = ports_[static_cast<std::size_t>(position)]->handlerId();
    if (handler >= 0) {
        callCommand(handler);
    }
}

void IPCScriptThread::callMainSub()
{
    if (mainAddress_ >= 0) {
        callCommand(mainAddress_);
    }
}

} // namespace varnel

#pragma once

#include "base/LongArray.h"
#include "scripts/IIPCScriptCommand.h"
#include "scripts/IIPCScriptVariable.h"
#include "scripts/IPCScriptThreadPort.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace varnel {

class IPCMessage;
class IPCScriptController;

// One loaded script: its variables, ports, compiled commands, call stack and
// instruction pointer. It runs only when called, on the caller's thread, and
// runs in a loop: neither the script's length nor its recursion depth uses
// the machine stack.
class IPCScriptThread : public std::enable_shared_from_this<IPCScriptThread> {
public:
    using VarList = std::vector<std::unique_ptr<IIPCScriptVariable>>;
    using PortList = std::vector<std::unique_ptr<IPCScriptThreadPort>>;
    using CommandList = std::vector<std::unique_ptr<IIPCScriptCommand>>;

    // Thread error codes besides the failed-command code (result | 0x80000000).
    static constexpr int32_t kErrorUnresolvedPort = 1;
    static constexpr int32_t kErrorStackUnderflow = 2;
    static constexpr int32_t kErrorInvalidAddress = 3;
    static constexpr int32_t kErrorStackOverflow = 4;

    IPCScriptThread() = default;
    IPCScriptThread(const IPCScriptThread&) = delete;
    IPCScriptThread& operator=(const IPCScriptThread&) = delete;
    ~IPCScriptThread();

    const std::string& name() const { return name_; }
    void setName(std::string value) { name_ = std::move(value); }
    int32_t id() const { return id_; }
    void setId(int32_t value) { id_ = value; }
    IPCScriptController* controller() const { return controller_; }
    // Set by the controller that holds the thread; it does not own the controller.
    void setController(IPCScriptController* value) { controller_ = value; }

    // Empties the call stack; the thread becomes idle.
    void reset();
    // Releases every port; the lists stay.
    void killThread();

    const PortList& getPorts() const { return ports_; }
    const VarList& getVars() const { return vars_; }
    const CommandList& getCommands() const { return commands_; }

    bool addVar(std::unique_ptr<IIPCScriptVariable> newVar);
    bool addPort(std::unique_ptr<IPCScriptThreadPort> newPort);
    // False once the list holds kIPCScriptMaxCommands commands.
    bool addCommand(std::unique_ptr<IIPCScriptCommand> newCommand);

    // Turn the caller's text into lower case, then give the position or -1.
    int32_t findPortByName(std::string& portName) const;
    int32_t findVarByName(std::string& varName) const;
    int32_t findPortById(int32_t portId) const;

    // Starts a run at an address (the return address returns instead).
    void callCommand(int32_t commandIndex);
    // Runs the handler of the port with that id.
    void onPortMsg(int32_t portId, const IPCMessage& msg);
    void setMainSubAddress(int32_t subAddr) { mainAddress_ = subAddr; }
    int32_t mainSubAddress() const { return mainAddress_; }
    void callMainSub();

    // Used by the call commands while a run executes them.
    void jumpTo(int32_t address);

    int32_t instructionPointer() const { return ip_; }
    int32_t callStackDepth() const { return callStack_.size(); }

private:
    bool pushReturnAddress();
    // Calls (pushing the return address) or, for the return address, returns;
    // false after a thread error.
    bool transferTo(int32_t address);
    void run();
    void threadError(int32_t code, const std::string& message);
    std::string stackDump() const;

    std::string name_;
    int32_t id_ = 0;
    IPCScriptController* controller_ = nullptr; // not owned
    PortList ports_;
    VarList vars_;
    LongArray callStack_;
    int32_t ip_ = -1;
    int32_t mainAddress_ = -1;
    CommandList commands_;

    // Name and id indexes, so lookups stay cheap for scripts of many declarations.
    std::unordered_map<std::string, int32_t> varByName_;
    std::unordered_map<std::string, int32_t> portByName_;
    std::unordered_map<int32_t, int32_t> portById_;
};

} // namespace varnel

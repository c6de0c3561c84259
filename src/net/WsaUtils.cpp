#include "net/WsaUtils.h"

#include <winsock2.h>

#include "rtl/Format.h"

namespace net {

// Searched in this order; the titles and Russian texts are what users have always
// seen, misspellings and trailing blanks included.
const TWsaErrorText WsaErrorTable[WsaErrorTableLast + 1] = {
    {10013, "Отказано в доступе.",
     "Сделана попытка доступа к сокету, нарушившая его ограничения доступа. "
     "An attempt was made to access a socket in a way forbidden by its access permissions. "
     "An example is using a broadcast address for sendto without broadcast permission being set "
     "using setsockopt(SO_BROADCAST).\r\n"
     "Another possible reason is that when bind is called, another application, service or "
     "kernel-mode driver is bound to the same address with exclusive access."},
    {10048, "Указаный адрес занят.",
     "Обычно, допускается только одно использование каждого адреса (протокол/адрес IP/порт). "
     "Эта ошибка возникает, когда приложение пытается привязать сокет к адресу и порту IP, "
     "которые уже заняты другим сокетом, или сокетом, который не был корректно закрыт или "
     "процесс его закрытия не завершен на данный момент. "},
    {10049, "Неверный адрес.", "Возможно, неверно задано имя сервера."},
    {10047, "Address family not supported by protocol family.",
     "An address incompatible with the requested protocol was used. All sockets are created with "
     "an associated address family (AF_INET for Internet protocols) and a generic protocol type "
     "(SOCK_STREAM); this error is returned if an incorrect protocol is explicitly requested in "
     "the socket call, or if an address of the wrong family is used for a socket, for example in "
     "sendto."},
    {10037, "Operation already in progress.",
     "An operation was attempted on a nonblocking socket with an operation already in progress, "
     "that is, calling connect a second time on a nonblocking socket that is already connecting, "
     "or cancelling an asynchronous request that has already been cancelled or completed."},
    {10053, "Software caused connection abort.",
     "An established connection was aborted by the software in your host computer, possibly due "
     "to a data transmission time-out or protocol error."},
    {10061, "Отказано в соединении.",
     "Возможно, не запущено серверное приложение, с которым устанавливается соединение."},
    {10054, "Connection reset by peer.",
     "An existing connection was forcibly closed by the remote host. This normally results if the "
     "peer application on the remote host is suddenly stopped, the host is rebooted, the host or "
     "remote network interface is disabled, or the remote host uses a hard close. This error may "
     "also result if a connection was broken due to keep-alive activity detecting a failure while "
     "one or more operations are in progress."},
    {10039, "Destination address required.",
     "A required address was omitted from an operation on a socket. For example, this error is "
     "returned if sendto is called with the remote address of ADDR_ANY."},
    {10014, "Bad address.",
     "The system detected an invalid pointer address in attempting to use a pointer argument of a "
     "call. This error occurs if an application passes an invalid pointer value, or if the length "
     "of the buffer is too small."},
    {10064, "Host is down.",
     "A socket operation failed because the destination host is down. A socket operation "
     "encountered a dead host. Networking activity on the local host has not been initiated."},
    {10065, "Сервер не найден.",
     "Невозможно определить адрес сервера. Возможно, неправильно задано имя сервера."},
    {10036, "Operation now in progress.",
     "A blocking operation is currently executing. Windows Sockets only allows a single blocking "
     "operation per task or thread to be outstanding, and if any other function call is made "
     "(whether or not it references that or any other socket) the function fails with this error."},
    {10004, "Interrupted function call.",
     "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {10022, "Invalid argument.",
     "Some invalid argument was supplied (for example, an invalid level to setsockopt). In some "
     "instances, it also refers to the current state of the socket, for instance, calling accept "
     "on a socket that is not listening."},
    {10056, "Socket is already connected.",
     "A connect request was made on an already-connected socket."},
    {10024, "Слишком много открытых файлов.",
     "Too many open sockets. Each implementation may have a maximum number of socket handles "
     "available, either globally, per process, or per thread."},
    {10040, "Message too long.",
     "A message sent on a datagram socket was larger than the internal message buffer or some "
     "other network limit, or the buffer used to receive a datagram was smaller than the datagram "
     "itself."},
    {10050, "Network is down.",
     "A socket operation encountered a dead network. This could indicate a serious failure of the "
     "network system (that is, the protocol stack that the Windows Sockets DLL runs over), the "
     "network interface, or the local network itself."},
    {10052, "Network dropped connection on reset.",
     "The connection has been broken due to keep-alive activity detecting a failure while the "
     "operation was in progress."},
    {10051, "Не найдена подсеть.",
     "Попытка установить соединение с недоступной подсетью. Возможно, системное ПО не содержит "
     "информации о подсети."},
    {10055, "Недостаточно буферной памяти.",
     "Коммуникационная операция не может быть выполнена из-за недостатка буферной памяти или из-за "
     "переполнения очереди."},
    {10042, "Bad protocol option.",
     "An unknown, invalid or unsupported option or level was specified in a getsockopt or "
     "setsockopt call."},
    {10057, "Socket is not connected.",
     "A request to send or receive data was disallowed because the socket is not connected and "
     "(when sending on a datagram socket using sendto) no address was supplied."},
    {10038, "Socket operation on nonsocket.",
     "An operation was attempted on something that is not a socket. Either the socket handle "
     "parameter did not reference a valid socket, or for select, a member of an fd_set was not "
     "valid."},
    {10045, "Operation not supported.",
     "The attempted operation is not supported for the type of object referenced. Usually this "
     "occurs when a socket descriptor to a socket that cannot support this operation is trying to "
     "accept a connection on a datagram socket."},
    {10046, "Protocol family not supported.",
     "The protocol family has not been configured into the system or no implementation for it "
     "exists."},
    {10067, "Слишком много выполняемых задач.",
     "Возможно, текущая реализация коммуникационной подсистемы (Windows Sockets) имеет ограничения "
     "на количество одновременно работающих приложений "},
    {10043, "Protocol not supported.",
     "The requested protocol has not been configured into the system, or no implementation for it "
     "exists. For example, a socket call requests a SOCK_DGRAM socket, but specifies a stream "
     "protocol."},
    {10041, "Protocol wrong type for socket.",
     "A protocol was specified in the socket function call that does not support the semantics of "
     "the socket type requested."},
    {10058, "Cannot send after socket shutdown.",
     "A request to send or receive data was disallowed because the socket had already been shut "
     "down in that direction with a previous shutdown call."},
    {10044, "Socket type not supported.",
     "The support for the specified socket type does not exist in this address family."},
    {10060, "Connection timed out.",
     "A connection attempt failed because the connected party did not properly respond after a "
     "period of time, or the established connection failed because the connected host has failed "
     "to respond."},
    {10109, "Class type not found.",
     "The specified class was not found."},
    {10035, "Resource temporarily unavailable.",
     "This error is returned from operations on nonblocking sockets that cannot be completed "
     "immediately, for example recv when no data is queued to be read from the socket. It is a "
     "nonfatal error, and the operation should be retried later."},
    {11001, "Сервер не найден.", "Невозможно определить адрес сервера по его имени."},
    {6, "Specified event object handle is invalid.",
     "An application attempts to use an event object, but the specified handle is not valid."},
    {87, "One or more parameters are invalid.",
     "An application used a Windows Sockets function which directly maps to a Windows function. "
     "The Windows function is indicating a problem with one or more parameters."},
    {996, "Overlapped I/O event object not in signaled state.",
     "The application has tried to determine the status of an overlapped operation which is not "
     "yet completed."},
    {997, "Overlapped operations will complete later.",
     "The application has initiated an overlapped operation that cannot be completed "
     "immediately. A completion indication will be given later when the operation has been "
     "completed."},
    {8, "Недостаточно системной памяти.",
     "Коммуникационная подистема попыталась вызвать функцию операционной системы. Операционная "
     "система отказала в выполнении запрошеной функции по причине нехватки системной памяти."},
    {10093, "Successful WSAStartup not yet performed.",
     "Either the application has not called WSAStartup or WSAStartup failed. The application may "
     "be accessing a socket that the current active task does not own, or WSACleanup has been "
     "called too many times."},
    {11004, "Valid name, no data record of requested type.",
     "The requested name is valid and was found in the database, but it does not have the correct "
     "associated data being resolved for."},
    {11003, "This is a nonrecoverable error.",
     "This indicates that some sort of nonrecoverable error occurred during a database lookup."},
    {10107, "System call failure.",
     "A system call that should never fail has failed. This is a generic error code, returned "
     "under various conditions."},
    {10091, "Network subsystem is unavailable.",
     "This error is returned by WSAStartup if the Windows Sockets implementation cannot function "
     "at this time because the underlying system it uses to provide network services is currently "
     "unavailable. Users should check:\r\n"
     "- that the appropriate Windows Sockets DLL file is in the current path;\r\n"
     "- that they are not trying to use more than one Windows Sockets implementation "
     "simultaneously;\r\n"
     "- the Windows Sockets implementation documentation to be sure all necessary components are "
     "currently installed and configured correctly."},
    {11002, "Nonauthoritative host not found.",
     "This is usually a temporary error during host name resolution and means that the local "
     "server did not receive a response from an authoritative server. A retry at some time later "
     "may be successful."},
    {10092, "Winsock.dll version out of range.",
     "The current Windows Sockets implementation does not support the Windows Sockets "
     "version requested by the application."},
    {10101, "Graceful shutdown in progress.",
     "Returned by WSARecv and WSARecvFrom to indicate that the remote party has initiated a "
     "graceful shutdown sequence."},
    {995, "Overlapped operation aborted.",
     "An overlapped operation was canceled due to the closure of the socket, or the execution of "
     "the SIO_FLUSH command in WSAIoctl."},
};

const TWsaErrorText WsaStartupErrorTable[WsaStartupErrorTableLast + 1] = {
    {10091, "Ошибка инициализации системы связи.", "Нет готовности для установки сетевых соединений."},
    {10092, "Ошибка инициализации системы связи.", "Необходимо установить более позднюю версию."},
    {10036, "Ошибка инициализации системы связи.", "Выполняется блокирующая операция."},
    {10067, "Ошибка инициализации системы связи.", "Слишком много приложений, использующих систему связи."},
    {10014, "Ошибка инициализации системы связи.", "Некорректный параметр lpWSAData."},
};

void RaiseWsaError(int32_t code, const TWsaErrorText* table, int lastIndex) {
    for (int i = 0; i <= lastIndex; ++i)
        if (table[i].Code == code) throw EWSA(code, rtl::Format("%s\r\n\r\n%s", table[i].Title, table[i].Text));
    throw EWSA(code, rtl::Format("Windows Sockets Error: %8x", code));
}

int CheckSocket(int result) {
    if (result == -1) RaiseWsaError(WSAGetLastError(), WsaErrorTable, WsaErrorTableLast);
    return result;
}

unsigned CheckSocket(unsigned result) {
    if (result == static_cast<unsigned>(-1)) RaiseWsaError(WSAGetLastError(), WsaErrorTable, WsaErrorTableLast);
    return result;
}

void CheckWsaError(int32_t code) {
    if (code != 0) RaiseWsaError(code, WsaErrorTable, WsaErrorTableLast);
}

void CheckWsaStartup(int32_t code) {
    if (code != 0) RaiseWsaError(code, WsaStartupErrorTable, WsaStartupErrorTableLast);
}

}  // namespace net

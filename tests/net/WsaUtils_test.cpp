#include "net/WsaUtils.h"

#include <winsock2.h>

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

using namespace net;

namespace {

std::string MessageOf(int32_t code, bool startup = false) {
    try {
        if (startup)
            CheckWsaStartup(code);
        else
            CheckWsaError(code);
    } catch (const EWSA& e) {
        EXPECT_EQ(e.Code(), code);
        return e.Message();
    }
    ADD_FAILURE() << "no EWSA for " << code;
    return {};
}

}  // namespace

TEST(WsaUtils, MessagesFromBothTables) {
    struct Case {
        int32_t code;
        bool startup;
        std::string message;
    } cases[] = {
        {10061, false,
         "Отказано в соединении.\r\n\r\n"
         "Возможно, не запущено серверное приложение, с которым устанавливается соединение."},
        {10091, true, "Ошибка инициализации системы связи.\r\n\r\nНет готовности для установки сетевых соединений."},
        {10014, true, "Ошибка инициализации системы связи.\r\n\r\nНекорректный параметр lpWSAData."},
        {10065, false,
         "Сервер не найден.\r\n\r\nНевозможно определить адрес сервера. Возможно, неправильно задано имя сервера."},
        {11001, false, "Сервер не найден.\r\n\r\nНевозможно определить адрес сервера по его имени."},
        {10048, false,
         "Указаный адрес занят.\r\n\r\nОбычно, допускается только одно использование каждого адреса (протокол/адрес "
         "IP/порт). Эта ошибка возникает, когда приложение пытается привязать сокет к адресу и порту IP, которые уже "
         "заняты другим сокетом, или сокетом, который не был корректно закрыт или процесс его закрытия не завершен на "
         "данный момент. "},
        {10067, false,
         "Слишком много выполняемых задач.\r\n\r\nВозможно, текущая реализация коммуникационной подсистемы (Windows "
         "Sockets) имеет ограничения на количество одновременно работающих приложений "},
        {8, false,
         "Недостаточно системной памяти.\r\n\r\nКоммуникационная подистема попыталась вызвать функцию операционной "
         "системы. Операционная система отказала в выполнении запрошеной функции по причине нехватки системной "
         "памяти."},
        {10049, false, "Неверный адрес.\r\n\r\nВозможно, неверно задано имя сервера."},
        {10051, false,
         "Не найдена подсеть.\r\n\r\nПопытка установить соединение с недоступной подсетью. Возможно, системное ПО "
         "не содержит информации о подсети."},
        {10055, false,
         "Недостаточно буферной памяти.\r\n\r\nКоммуникационная операция не может быть выполнена из-за недостатка "
         "буферной памяти или из-за переполнения очереди."},
        {10092, true, "Ошибка инициализации системы связи.\r\n\r\nНеобходимо установить более позднюю версию."},
        {10036, true, "Ошибка инициализации системы связи.\r\n\r\nВыполняется блокирующая операция."},
        {10067, true,
         "Ошибка инициализации системы связи.\r\n\r\nСлишком много приложений, использующих систему связи."},
        {12345, false, "Windows Sockets Error:     3039"},
        {-1, false, "Windows Sockets Error: FFFFFFFF"},
        // Start-up codes are looked up only in the start-up table.
        {10061, true, "Windows Sockets Error:     274D"},
    };
    for (const auto& c : cases) EXPECT_EQ(MessageOf(c.code, c.startup), c.message) << c.code;
}

TEST(WsaUtils, StartupCodeElsewhereUsesTheMainTable) {
    std::string m = MessageOf(10091);
    EXPECT_EQ(m.rfind("Network subsystem is unavailable.\r\n\r\n", 0), 0u) << m;
    EXPECT_GT(m.size(), 60u);
}

TEST(WsaUtils, MainTableOrderAndTitles) {
    // The order decides which row a code meets; spot-check the rows users see.
    EXPECT_EQ(WsaErrorTable[0].Code, 10013);
    EXPECT_EQ(WsaErrorTable[11].Code, 10065);
    EXPECT_EQ(WsaErrorTable[35].Code, 11001);
    EXPECT_EQ(WsaErrorTable[49].Code, 995);
    EXPECT_STREQ(WsaErrorTable[16].Title, "Слишком много открытых файлов.");
    EXPECT_EQ(std::string(WsaErrorTable[0].Text).rfind("Сделана попытка доступа к сокету, нарушившая его "
                                                       "ограничения доступа. An",
                                                       0),
              0u);
    std::set<int32_t> codes;
    for (const auto& row : WsaErrorTable) {
        EXPECT_TRUE(codes.insert(row.Code).second) << row.Code;
        EXPECT_GT(std::string(row.Text).size(), 10u) << row.Code;
    }
    // Bytes are Windows-1251 at run time: "О" is 0xCE.
    EXPECT_EQ(static_cast<unsigned char>(WsaErrorTable[6].Title[0]), 0xCE);
}

// Every row in its place with its title as users have always seen it, and the
// message of its code led by that title.
TEST(WsaUtils, EveryRowOfTheMainTableHasItsCodeAndTitle) {
    struct Row {
        int32_t code;
        const char* title;
    } rows[] = {
        {10013, "Отказано в доступе."},
        {10048, "Указаный адрес занят."},
        {10049, "Неверный адрес."},
        {10047, "Address family not supported by protocol family."},
        {10037, "Operation already in progress."},
        {10053, "Software caused connection abort."},
        {10061, "Отказано в соединении."},
        {10054, "Connection reset by peer."},
        {10039, "Destination address required."},
        {10014, "Bad address."},
        {10064, "Host is down."},
        {10065, "Сервер не найден."},
        {10036, "Operation now in progress."},
        {10004, "Interrupted function call."},
        {10022, "Invalid argument."},
        {10056, "Socket is already connected."},
        {10024, "Слишком много открытых файлов."},
        {10040, "Message too long."},
        {10050, "Network is down."},
        {10052, "Network dropped connection on reset."},
        {10051, "Не найдена подсеть."},
        {10055, "Недостаточно буферной памяти."},
        {10042, "Bad protocol option."},
        {10057, "Socket is not connected."},
        {10038, "Socket operation on nonsocket."},
        {10045, "Operation not supported."},
        {10046, "Protocol family not supported."},
        {10067, "Слишком много выполняемых задач."},
        {10043, "Protocol not supported."},
        {10041, "Protocol wrong type for socket."},
        {10058, "Cannot send after socket shutdown."},
        {10044, "Socket type not supported."},
        {10060, "Connection timed out."},
        {10109, "Class type not found."},
        {10035, "Resource temporarily unavailable."},
        {11001, "Сервер не найден."},
        {6, "Specified event object handle is invalid."},
        {87, "One or more parameters are invalid."},
        {996, "Overlapped I/O event object not in signaled state."},
        {997, "Overlapped operations will complete later."},
        {8, "Недостаточно системной памяти."},
        {10093, "Successful WSAStartup not yet performed."},
        {11004, "Valid name, no data record of requested type."},
        {11003, "This is a nonrecoverable error."},
        {10107, "System call failure."},
        {10091, "Network subsystem is unavailable."},
        {11002, "Nonauthoritative host not found."},
        {10092, "Winsock.dll version out of range."},
        {10101, "Graceful shutdown in progress."},
        {995, "Overlapped operation aborted."},
    };
    static_assert(std::size(rows) == WsaErrorTableLast + 1);
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(WsaErrorTable[i].Code, rows[i].code) << "row " << i;
        EXPECT_STREQ(WsaErrorTable[i].Title, rows[i].title) << "row " << i;
        EXPECT_EQ(MessageOf(rows[i].code).rfind(std::string(rows[i].title) + "\r\n\r\n", 0), 0u) << rows[i].code;
    }
}

TEST(WsaUtils, ChecksPassSuccessThrough) {
    EXPECT_EQ(CheckSocket(0), 0);
    EXPECT_EQ(CheckSocket(1234), 1234);
    EXPECT_EQ(CheckSocket(0x7FFFFFF0u), 0x7FFFFFF0u);
    EXPECT_NO_THROW(CheckWsaError(0));
    EXPECT_NO_THROW(CheckWsaStartup(0));
}

TEST(WsaUtils, CheckSocketRaisesTheLastError) {
    WSASetLastError(10061);
    try {
        CheckSocket(-1);
        FAIL();
    } catch (const EWSA& e) {
        EXPECT_EQ(e.Code(), 10061);
        EXPECT_EQ(e.Message().rfind("Отказано в соединении.\r\n\r\n", 0), 0u);
    }
    WSASetLastError(10038);
    EXPECT_THROW(CheckSocket(static_cast<unsigned>(INVALID_SOCKET)), EWSA);
}

TEST(WsaUtils, NegativeLastIndexSearchesNothing) {
    try {
        RaiseWsaError(10061, WsaErrorTable, -1);
        FAIL();
    } catch (const EWSA& e) {
        EXPECT_EQ(e.Message(), "Windows Sockets Error:     274D");
    }
}

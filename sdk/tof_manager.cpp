// The camera list: reads and rewrites the settings file, completes each camera record
// (MAC address from the camera, a free RTP port for the receiver) and hands the records out.
#include "zorv/tof_manager.h"

#include <fcntl.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "camera_address.h"
#include "camera_command.h"
#include "camera_reply.h"
#include "platform/clock.h"
#include "platform/regular_file.h"
#include "platform/replace_file.h"
#include "tof_ini.h"
#include "zorv/tof.h"

namespace zorv {

namespace {

// At most as many cameras as there are even ports from 49152 to 65534.
constexpr std::size_t MaxCameras = 8192;

const char* const FileIdText = "VizIriIniFile";
const char* const IniVersionText = "1.0.0";

// The records as written to the settings file (the port as requested), shared by every
// manager of the process.
std::vector<TofInfo>& TofList() {
    static std::vector<TofInfo> list;
    return list;
}

// A random even port from 49152 to 65534.
int GetRandomPort() {
    return (std::rand() % 8192) * 2 + 49152;
}

// Resolves one requested port against the ports of the first count records: 0 or a port
// already in use is replaced by a random one. Returns true when nothing had to change, so
// callers repeat it until the port differs from every listed one.
bool CheckPort(int* port, int count, const TofInfo* list, bool verbose) {
    bool changed = false;
    if (*port == 0) *port = GetRandomPort();
    for (int i = 0; i < count; ++i) {
        if (list[i].Rtp == *port) {
            *port = GetRandomPort();
            if (verbose) std::printf("retry GetRandomPort\n");
            changed = true;
        }
    }
    return !changed;
}

int ChoosePort(int requested, const std::vector<TofInfo>& cameras, bool verbose) {
    int port = requested;
    while (!CheckPort(&port, static_cast<int>(cameras.size()), cameras.data(), verbose)) {
    }
    return port;
}

// The text of a child element, or the empty string when it is missing or has no text.
std::string ChildText(const tinyxml2::XMLElement* parent, const char* name) {
    const tinyxml2::XMLElement* child = parent->FirstChildElement(name);
    if (child == nullptr || child->GetText() == nullptr) return std::string();
    return child->GetText();
}

// The whole file as bytes; false when it cannot be opened or read to its end, or is not a
// regular file (a FIFO, device or folder is neither waited on nor read).
bool ReadWholeFile(const std::string& path, std::string* text) {
    const int fd = platform::OpenRegularFile(path, O_RDONLY, 0);
    if (fd < 0) return false;
    bool ok = true;
    char buffer[4096];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        text->append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return ok;
}

// Writes the settings file with the first count records of the list, unless it holds these bytes
// already: current is its text when the caller has just read it, else null and it is read here.
Result WriteIniFile(const std::string& path, const TofInfo* list, int count,
                    const std::string* current) {
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLDeclaration* declaration = doc.NewDeclaration();
    declaration->SetValue("xml version=\"1.0\" encoding=\"UTF-8\"");
    doc.InsertEndChild(declaration);

    tinyxml2::XMLElement* root = doc.NewElement("Zorv");
    doc.InsertEndChild(root);
    auto addText = [&doc](tinyxml2::XMLElement* parent, const char* name, const std::string& text) {
        tinyxml2::XMLElement* element = doc.NewElement(name);
        if (!text.empty()) element->InsertEndChild(doc.NewText(text.c_str()));
        parent->InsertEndChild(element);
    };
    addText(root, "FileId", FileIdText);
    addText(root, "IniVersion", IniVersionText);

    for (int i = 0; list != nullptr && i < count; ++i) {
        tinyxml2::XMLElement* tof = doc.NewElement("Tof");
        addText(tof, "Id", list[i].Id);
        addText(tof, "Mac", list[i].Mac);
        addText(tof, "Ip", list[i].Ip);
        addText(tof, "Rtp", std::to_string(list[i].Rtp));
        root->InsertEndChild(tof);
    }

    // Printed into memory and written through a temporary file, so a write that fails (a full
    // disk) leaves the earlier file whole.
    tinyxml2::XMLPrinter printer(nullptr, false);
    doc.Print(&printer);
    const std::size_t size = static_cast<std::size_t>(printer.CStrSize() - 1);
    // A file that already holds these bytes (Open's rewrite of a list it did not change) is left
    // alone: nothing to replace, and no need for a folder this process may write.
    std::string read;
    if (current == nullptr && ReadWholeFile(path, &read)) current = &read;
    if (current != nullptr && current->size() == size &&
        current->compare(0, size, printer.CStr(), size) == 0)
        return OK;
    return platform::ReplaceFile(path, printer.CStr(), size) == 0 ? OK : IniFileError;
}

bool IsValidPort(long long port) {
    return port >= 0 && port <= 65535;
}

}  // namespace

TofManager::TofManager() : count(-1), folder(""), fileName("tof.ini") {
    TofList().clear();
}

TofManager::TofManager(const TofManager& other) = default;
TofManager& TofManager::operator=(const TofManager& other) = default;

// A moved-from manager is left not opened (and keeps its file name), so it never reports
// records it no longer holds.
TofManager::TofManager(TofManager&& other) noexcept
    : verbose(other.verbose),
      count(std::exchange(other.count, -1)),
      cameras(std::move(other.cameras)),
      requestedPorts(std::move(other.requestedPorts)),
      folder(other.folder),
      fileName(other.fileName) {
    other.cameras.clear();
    other.requestedPorts.clear();
}

TofManager& TofManager::operator=(TofManager&& other) noexcept {
    if (this == &other) return *this;
    verbose = other.verbose;
    count = std::exchange(other.count, -1);
    cameras = std::move(other.cameras);
    requestedPorts = std::move(other.requestedPorts);
    folder = other.folder;
    fileName = other.fileName;
    other.cameras.clear();
    other.requestedPorts.clear();
    return *this;
}

TofManager::~TofManager() = default;

void TofManager::SyncFileList() {
    std::vector<TofInfo>& list = TofList();
    bool same = list.size() == cameras.size();
    for (std::size_t i = 0; same && i < cameras.size(); ++i) {
        same = list[i].Id == cameras[i].Id && list[i].Mac == cameras[i].Mac &&
               list[i].Ip == cameras[i].Ip && list[i].Rtp == requestedPorts[i];
    }
    if (same) return;
    // Another manager (or a failed Open) changed the shared list: put this manager's back.
    list.clear();
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        TofInfo record;
        record.Id = cameras[i].Id;
        record.Mac = cameras[i].Mac;
        record.Ip = cameras[i].Ip;
        record.Rtp = requestedPorts[i];
        list.push_back(std::move(record));
    }
}

Result ParseTofIni(const char* text, std::size_t size, std::vector<TofInfo>* records) {
    records->clear();
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(text, size) != tinyxml2::XML_SUCCESS) return IniFileError;
    const tinyxml2::XMLElement* root = doc.FirstChildElement("Zorv");
    if (root == nullptr) return IniFileError;
    const tinyxml2::XMLElement* fileId = root->FirstChildElement("FileId");
    if (fileId == nullptr || fileId->GetText() == nullptr ||
        std::string(fileId->GetText()) != FileIdText) {
        return IniFileError;
    }

    for (const tinyxml2::XMLElement* e = root->FirstChildElement("Tof"); e != nullptr;
         e = e->NextSiblingElement("Tof")) {
        TofInfo record;
        record.Id = ChildText(e, "Id");
        record.Mac = ChildText(e, "Mac");
        record.Ip = ChildText(e, "Ip");
        const tinyxml2::XMLElement* rtp = e->FirstChildElement("Rtp");
        if (rtp != nullptr && rtp->GetText() != nullptr) {
            int value = 0;
            if (StringToInt(rtp->GetText(), &value) != 0) return UndefinedResponse;
            record.Rtp = value;
        }
        // A port no socket can have, or an address that cannot go into a URL or a command line.
        if (!IsValidPort(record.Rtp) || !IsValidCameraAddress(record.Ip)) return IniFileError;
        if (records->size() >= MaxCameras) return IniFileError;
        records->push_back(std::move(record));
    }
    return OK;
}

Result TofManager::Open() {
    std::srand(static_cast<unsigned>(platform::EpochSeconds()));

    const std::string path = folder + fileName;
    std::string text;
    if (!ReadWholeFile(path, &text)) return IniFileError;
    std::vector<TofInfo> records;
    if (Result r = ParseTofIni(text.data(), text.size(), &records); r != OK) return r;

    // The manager takes the new list only once the whole file has been read, so a file that
    // fails leaves it with its earlier list and count.
    std::vector<TofInfo>& fileList = TofList();
    fileList.clear();
    std::vector<TofInfo> handedOut;
    std::vector<int> requested;

    for (TofInfo& record : records) {
        std::string mac;
        if (Tof::GetMacAddress(record.Ip, &mac, verbose) == OK) {
            record.Mac = mac;
            if (record.Id.empty()) record.Id = mac;
        }
        fileList.push_back(record);

        requested.push_back(record.Rtp);
        record.Rtp = ChoosePort(record.Rtp, handedOut, verbose);
        handedOut.push_back(std::move(record));
    }

    cameras = std::move(handedOut);
    requestedPorts = std::move(requested);
    count = static_cast<int>(cameras.size());

    std::unordered_set<std::string> ips;
    std::unordered_set<std::string> macs;
    for (const TofInfo& c : cameras) {
        if (!ips.insert(c.Ip).second || !macs.insert(c.Mac).second) return DuplicateTofError;
    }

    if (count < 1) return OK;
    return WriteIniFile(path, fileList.data(), count, &text);
}

Result TofManager::Close() {
    cameras.clear();
    requestedPorts.clear();
    TofList().clear();
    count = -1;
    return OK;
}

Result TofManager::Initialize() {
    if (count != -1) return StateError;
    cameras.clear();
    requestedPorts.clear();
    TofList().clear();
    return SaveIniFile(folder + fileName, nullptr, 0);
}

namespace {

// An Id or MAC text that a rewrite of the settings file gives back unchanged: no control
// character (a NUL would cut it, CR LF would become LF) and not only blanks (the XML reader
// drops a text of blanks). The empty text is allowed: it means "ask the camera".
bool IsListText(const std::string& text) {
    bool blanksOnly = true;
    for (char c : text) {
        if (IsControlCharacter(c)) return false;
        if (c != ' ') blanksOnly = false;
    }
    return text.empty() || !blanksOnly;
}

}  // namespace

Result TofManager::AddTof(std::string mac, std::string ip, int port) {
    if (count == -1) return StateError;
    if (!IsValidPort(port) || !IsValidCameraAddress(ip) || !IsListText(mac)) return IniFileError;
    if (mac.empty()) {
        Result r = Tof::GetMacAddress(ip, &mac, verbose);
        if (r != OK) return r;
    }
    for (const TofInfo& c : cameras) {
        if (c.Ip == ip) return DuplicateTofError;
    }
    for (const TofInfo& c : cameras) {
        if (c.Mac == mac) return DuplicateTofError;
    }
    if (cameras.size() >= MaxCameras) return IniFileError;

    SyncFileList();
    TofInfo record;
    record.Id = mac;
    record.Mac = mac;
    record.Ip = ip;
    record.Rtp = port;
    // The lists take the camera only once the file holds it.
    TofList().push_back(record);
    const Result written =
        SaveIniFile(folder + fileName, TofList().data(), static_cast<int>(TofList().size()));
    if (written != OK) {
        TofList().pop_back();
        return written;
    }
    requestedPorts.push_back(port);
    record.Rtp = ChoosePort(port, cameras, verbose);
    cameras.push_back(std::move(record));
    count = static_cast<int>(cameras.size());
    return OK;
}

Result TofManager::DeleteTof(std::string id) {
    if (count == -1) return StateError;
    std::size_t i = 0;
    while (i < cameras.size() && cameras[i].Id != id) ++i;
    if (i == cameras.size()) return IniFileError;

    SyncFileList();
    // The lists lose the camera only once the file no longer holds it.
    const auto at = static_cast<std::ptrdiff_t>(i);
    std::vector<TofInfo>& fileList = TofList();
    TofInfo removed = std::move(fileList[i]);
    fileList.erase(fileList.begin() + at);
    const Result written =
        SaveIniFile(folder + fileName, fileList.data(), static_cast<int>(fileList.size()));
    if (written != OK) {
        fileList.insert(fileList.begin() + at, std::move(removed));
        return written;
    }
    cameras.erase(cameras.begin() + at);
    requestedPorts.erase(requestedPorts.begin() + at);
    count = static_cast<int>(cameras.size());
    return OK;
}

int TofManager::GetTofList(const TofInfo** list) {
    if (list != nullptr) *list = count >= 1 ? cameras.data() : nullptr;
    return count;
}

Result TofManager::SaveIniFile(std::string path, const TofInfo* list, int count) {
    return WriteIniFile(path, list, count, nullptr);
}

}  // namespace zorv

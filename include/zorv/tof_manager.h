// The camera list kept in the settings file "tof.ini".
#pragma once

#include <string>
#include <vector>

#include "zorv/types.h"

namespace zorv {

class TofManager {
  public:
    TofManager();
    TofManager(const TofManager& other);
    TofManager(TofManager&& other) noexcept;
    TofManager& operator=(const TofManager& other);
    TofManager& operator=(TofManager&& other) noexcept;
    ~TofManager();

    // Reads the settings file, completes every record and rewrites the file.
    Result Open();
    // Forgets the list.
    Result Close();
    // Writes a settings file with no cameras.
    Result Initialize();
    // Adds one camera (an empty MAC is asked from the camera) and rewrites the file.
    Result AddTof(std::string mac, std::string ip, int port);
    // Deletes the first camera with this Id and rewrites the file.
    Result DeleteTof(std::string id);
    // Hands out the list; returns the number of cameras.
    int GetTofList(const TofInfo** list);

    bool verbose = true;  // console diagnostics of this manager and its commands

  private:
    static Result SaveIniFile(std::string path, const TofInfo* list, int count);

    // Makes the process-wide list hold this manager's records as they are written to the file.
    void SyncFileList();

    int count;                        // -1 while not opened, else the size of cameras
    std::vector<TofInfo> cameras;     // records handed out, with the port actually chosen
    std::vector<int> requestedPorts;  // per record of cameras, the port the file asks for
    std::string folder;
    std::string fileName;
};

}  // namespace zorv

// The camera list kept in the settings file "tof.ini" of the process's current directory. One list
// per process is shared by all managers: use one manager at a time.
#pragma once

#include <string>
#include <vector>

#include "zorv/types.h"

namespace zorv {

class ZORV_API TofManager {
  public:
    TofManager();
    TofManager(const TofManager& other);
    TofManager(TofManager&& other) noexcept;
    TofManager& operator=(const TofManager& other);
    TofManager& operator=(TofManager&& other) noexcept;
    ~TofManager();

    // Reads the settings file, completes every record and rewrites the file. Every listed camera is
    // asked for its MAC address, so a camera that does not answer holds the call for its time-outs.
    Result Open();
    // Forgets the list.
    Result Close();
    // Writes a settings file with no cameras; the manager must not be opened (Open reads it).
    Result Initialize();
    // Adds one camera to an opened list and rewrites the file. A given MAC becomes Id and Mac and
    // no camera is contacted; an empty one is asked from the camera. port is the receiver's RTP
    // port; 0, or a port another camera has, gets a random even port from 49152 in the record
    // handed out, while the file keeps the port asked for (so every Open draws again).
    // Fails with DuplicateTofError for an address or MAC already listed, with IniFileError for an
    // invalid address or port or a file that cannot be written.
    Result AddTof(std::string mac, std::string ip, int port);
    // Deletes the first camera with this Id and rewrites the file; IniFileError when none has it.
    Result DeleteTof(std::string id);
    // Hands out the list (null when empty); returns the number of cameras, -1 when not opened.
    // The records stay the manager's and are valid until the list changes.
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

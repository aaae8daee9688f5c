// The record of each pass: what the window knows of it, handed to the writer.
#include "app/main_dialog.h"
#include "platform/device_directory.h"
#include "platform/file_bytes.h"
#include "results/common/pass_identity.h"

void Cbrenkor_testDlg::StartRecords() {
    m_records = std::make_unique<RecordKeeper>(this);
    m_records->Start();
}

void Cbrenkor_testDlg::CloseRecords() {
    if (m_records) {
        m_records->Close();
    }
}

results::PassRecord Cbrenkor_testDlg::NewPassRecord() {
    results::PassRecord record;
    record.id = results::NewPassId();
    if (m_records) {
        record.station = m_records->Station();
    }
    record.socket = platform::SocketNumber();
    record.plan.path = m_pProfile->FileName();
    // The plan as this pass reads it: it may have been edited since the window opened.
    std::optional<std::string> bytes = platform::ReadFileBytes(record.plan.path.c_str());
    if (bytes) {
        record.plan.sha256 = results::Sha256Hex(*bytes);
    }
    record.plan.title = m_strTitle;
    record.plan.dispType = m_nDispType;
    if (m_nLoopNum > 1) {
        record.loop = results::LoopPosition{m_nPassCount + m_nFailCount + 1, m_nLoopNum};
    }
    return record;
}

void Cbrenkor_testDlg::RecordPass(results::PassRecord record) {
    if (m_records) {
        m_records->Submit(std::move(record));
        return;
    }
    RecordKeeper::PrintVerdict(record.verdict);
}

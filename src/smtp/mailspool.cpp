/*
 * Keeps queued mail in files across restarts. Each message is one ".S" file of five header lines
 * (recipient address, recipient name, sender address, owner, creation time) followed by the body,
 * and spoolMailJob and loadMailSpool must agree on that order. The path in a job's spoolFile field
 * marks it as already on disk, which ties both directions together: loading sets it, and writing
 * skips any job that has it.
 */
#include "smtp/mailspool.h"

#include <cstdio>
#include <string>

#include "core/files.h"
#include "core/output.h"
#include "core/server.h"
#include "core/slots.h"
#include "core/text.h"
#include "core/times.h"
#include "smtp/mailqueue.h"
#include "smtp/mailsender.h"

namespace {

// The date and time as the talker has always spooled them: "12/20/2026 2:05:00 PM".
std::string createdText(double seconds) {
    const LocalTime t = breakDown(seconds);
    // Both 0 and 12 become 12, and 14 becomes 2, so midnight reads 12 AM and noon 12 PM.
    const int hour = t.hour % 12 == 0 ? 12 : t.hour % 12;
    char text[48];
    std::snprintf(text, sizeof text, "%d/%d/%d %d:%02d:%02d %s", t.month, t.day, t.year, hour,
                  t.minute, t.second, t.hour < 12 ? "AM" : "PM");
    return text;
}

// Reads createdText's form back (a date alone is midnight); the load time
// stands in for a date that cannot be read.
double createdOf(const std::string& text, double fallback) {
    int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char half[3] = {};
    const int fields = std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d %2s", &month, &day, &year,
                                   &hour, &minute, &second, half);
    // Three fields are a date alone and six a time without AM or PM, taken as a 24-hour time. Four
    // or five mean a time cut short, which gives the fallback.
    if (fields != 3 && fields < 6) return fallback;
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < 100 || hour > 23 || minute > 59 ||
        second > 59 || hour < 0 || minute < 0 || second < 0)
        return fallback;
    // "2:05:00 PM" gives hour 14 and "12:30:00 AM" gives hour 0, while 12 PM stays 12.
    const std::string h = toUpper(half);
    if (h == "PM" && hour < 12) hour += 12;
    if (h == "AM" && hour == 12) hour = 0;
    return localSecondsOf(year, month, day, hour, minute, second);
}

std::string spoolFolder(const Server& s) {
    return dataPath(s, "Spool");
}

} // namespace

void loadMailSpool(Server& s) {
    setStatus(s, "Loading spooled mail");
    const std::string folder = spoolFolder(s);
    if (!dirExists(folder)) makeDir(folder);
    for (const std::string& file : listFiles(folder, ".S")) {
        if (file.size() < 3) {
            logEvent(s, "~FRSpooling canceled because of bad filename in mail spool");
            return;
        }
        const std::string path = folder + "/" + file;
        const auto lines = readLines(path);
        if (!lines || lines->size() < 5) {
            logEvent(s, "~FRSpool file " + file + " cannot be read and stays in the spool");
            continue;
        }
        // The first inactive entry is reused. When none is free the load ends, and the remaining
        // files stay on disk untouched.
        MailJob* entry = nullptr;
        for (MailJob& job : mailQueue(s))
            if (!job.active) {
                entry = &job;
                break;
            }
        if (!entry) return;
        logEvent(s, "Loading " + file.substr(0, file.size() - 2) + " from spool");
        *entry = MailJob{};
        entry->toAddress = (*lines)[0];
        entry->toName = (*lines)[1];
        entry->fromAddress = (*lines)[2];
        entry->owner = (*lines)[3];
        entry->created = createdOf((*lines)[4], now(s));
        for (std::size_t i = 5; i < lines->size(); ++i) entry->body += (*lines)[i] + "\r\n";
        entry->active = lines->size() > 5;
        // The file stays until the relay has taken the message; one without a
        // body holds nothing to send.
        if (entry->active)
            entry->spoolFile = path;
        else
            removeFile(path);
    }
}

bool spoolMailJob(Server& s, int entry) {
    // Refuses the negative results of reserveMailJob as well as indexes past the queue.
    if (entry < 0 || entry >= static_cast<int>(mailQueue(s).size())) return false;
    MailJob& job = mailQueue(s)[entry];
    if (!job.active || !job.spoolFile.empty()) return false;
    const std::string folder = spoolFolder(s);
    if (!dirExists(folder)) makeDir(folder);
    std::string name, path;
    // Draws numbers until one has no file yet, so a message still in the spool is never
    // overwritten.
    do {
        name = std::to_string(newVerificationCode());
        path = folder + "/" + name + ".S";
    } while (fileExists(path));
    logEvent(s, "Spooling " + job.owner + " as " + name);
    if (!writeFileAtomic(s, path,
                         job.toAddress + "\r\n" + job.toName + "\r\n" + job.fromAddress + "\r\n" +
                             job.owner + "\r\n" + createdText(job.created) + "\r\n" + job.body))
        return false;
    // Set only after a successful write, so a failed one leaves the job eligible for spoolMail's
    // second attempt.
    job.spoolFile = path;
    return true;
}

void spoolMail(Server& s) {
    abandonMailSession(s);
    // Messages are spooled as they are queued; one whose file could not be
    // written then gets another chance.
    for (int i = 0; i < static_cast<int>(mailQueue(s).size()); ++i) spoolMailJob(s, i);
}

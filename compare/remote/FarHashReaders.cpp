/*
 * Queues hash jobs for one far folder and hands back their results one at a time, oldest first.
 * Add registers each name with the folder so its digest is asked for at once. Next then waits on
 * that folder for the oldest job's answer and turns it into a THashResult.
 */
#include "FarHashReaders.h"

#include "DisplayText.h"
#include "FarSide.h"

TFarHashReaders::TFarHashReaders(std::shared_ptr<TFarFolder> root, std::string rootText,
                                 std::string rootBytes, std::function<bool()> stop)
    : Root(std::move(root)),
      RootText(std::move(rootText)),
      RootBytes(std::move(rootBytes)),
      StopAsked(std::move(stop)) {}

void TFarHashReaders::Add(THashJob job) {
    // Asking here rather than in Next lets the far end hash many queued files while earlier
    // results are still being taken.
    Root->Expect(job.Name, job.Kind);
    Jobs.push_back(std::move(job));
}

bool TFarHashReaders::Next(THashJob& job, THashResult& result, const std::function<void()>& serve) {
    if (Jobs.empty()) return false;
    job = std::move(Jobs.front());
    Jobs.pop_front();
    // Reset so that no field of the previous result survives into this one.
    result = THashResult();
    std::string text = RootText + '/';
    AppendDisplayText(text, job.Name);
    const std::string bytes = RootBytes + '/' + job.Name;
    // Run while the answer is awaited: serve first, then the stop callback decides whether to give
    // up.
    const TBetweenBlocks between = [this, &serve] {
        if (serve) serve();
        return StopAsked && StopAsked();
    };
    TFarDigest far;
    try {
        far = Root->Digest(job.Name, between, TFileRef{-1, job.Name.c_str(), nullptr, nullptr},
                           job.Kind);
    } catch (const TCheckStopped&) {
        result.State = THashResult::hsStopped;
        return true;
    }
    if (far.Error != 0 && IsMissing(far.Error)) {
        result.State = THashResult::hsMissing;
    } else if (far.Failed()) {
        result.State = THashResult::hsFailed;
        result.Path = text;
        result.PathBytes = bytes;
        // The far end's own reason wins; otherwise the error number becomes text, and a lost
        // connection names the host.
        result.Reason = far.Reason.empty() ? Root->ReasonOf(far.Error) : far.Reason;
    } else {
        result.State = THashResult::hsHashed;
        result.File.Digest = far.Digest;
        result.File.Size = far.Size;
        result.File.MTime = time_t(far.MTime);
        result.File.MTimeNs = far.MTimeNs;
    }
    return true;
}

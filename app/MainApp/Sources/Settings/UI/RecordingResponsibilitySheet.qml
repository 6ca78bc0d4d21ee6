import QtQuick
import Tallyhollow.Settings

// "Before you record": the acknowledgement every first recording needs.
AcknowledgementSheet {
    texts: ConsentTexts.recordingResponsibility
}

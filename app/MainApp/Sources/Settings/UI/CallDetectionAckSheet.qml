import QtQuick
import Tallyhollow.Settings

// "Start Call Detection": the acknowledgement that recordings start on their own.
AcknowledgementSheet {
    texts: ConsentTexts.callDetection
}

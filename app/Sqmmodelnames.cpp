#include "app/Sqmmodelnames.h"

std::vector<std::string> GetModelNames()
{
    return {"LE (Ethernet)", "LR (RS-232)", "LU (USB)"};
}
